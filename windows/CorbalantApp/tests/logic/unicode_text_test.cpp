#include <gtest/gtest.h>

#include "logic/browser/unicode_text.h"

namespace CorbalantApp {
namespace {

TEST(UnicodeText, ValidUtf8IsWellFormedThroughout) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"/home/u/café.vault", true},
      {"照片\xF0\x9F\x94\x92", true},
      {"\xEF\xBF\xBD", true},  // the replacement character itself
      {"caf\xE9.vault", false},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF0\x9F\x94", false},      // cut short
      {"\xE7\x85\xA7\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

// Texts are bounded and quoted by whole characters, never halfway through one.
TEST(UnicodeText, TextIsCutWhereACharacterEnds) {
  EXPECT_EQ(CharacterCount("照片a\xF0\x9F\x94\x92"), 4u);
  EXPECT_EQ(LeadingCharacters("照片a\xF0\x9F\x94\x92", 3), "照片a");
  EXPECT_EQ(LeadingCharacters("照片", 5), "照片");
  EXPECT_EQ(ShortenedText("照片集", 9), "照片集");
  EXPECT_EQ(ShortenedText("照片集", 8), "照片…");
  EXPECT_EQ(ShortenedText("照片集", 5), "照…");
}

}  // namespace
}  // namespace CorbalantApp
