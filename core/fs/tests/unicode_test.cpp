/*
 * Tests the FAT engine's character conversions: UTF-8 decoding with tchar2uni, encoding with
 * put_utf, the code page 437 tables and upper-casing. A character past U+FFFF travels as its
 * UTF-16 surrogate pair packed into one 32-bit value, with the high surrogate in the upper half.
 * Decoding signals malformed input with 0xFFFFFFFF. Only code page 437 is converted, and any other
 * code page yields 0.
 */
#include "fs/fat/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace kx::fat {
namespace {

// Decodes one character from the start of s. When consumed is given, it receives how many bytes
// tchar2uni advanced the pointer.
uint32_t decode(const std::string& s, size_t* consumed = nullptr) {
  const char* p = s.c_str();
  const uint32_t uc = tchar2uni(&p);
  if (consumed != nullptr) *consumed = static_cast<size_t>(p - s.c_str());
  return uc;
}

TEST(Utf8Decode, AcceptsWellFormedCharacters) {
  struct Case {
    std::string bytes;
    uint32_t value;
  } cases[] = {
      {"A", 0x41},
      {"\xC3\xA9", 0xE9},
      {"\xE2\x82\xAC", 0x20AC},
      {"\xF0\x9F\x98\x80", 0xD83DDE00},  // a surrogate pair, packed
      {"\xE0\x82\x80", 0x80},            // over-long, but at least 0x80: accepted
      {"\xF4\x8F\xBF\xBF", 0xDBFFDFFF},  // U+10FFFF
  };
  // Each well-formed sequence must be consumed whole. For example, U+1F600 becomes the pair D83D
  // DE00, which packs as 0xD83DDE00.
  for (const Case& c : cases) {
    size_t consumed = 0;
    EXPECT_EQ(decode(c.bytes, &consumed), c.value) << c.bytes;
    EXPECT_EQ(consumed, c.bytes.size()) << c.bytes;
  }
}

TEST(Utf8Decode, RefusesMalformedInput) {
  for (const std::string bytes : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xFF", "\xC3",
                                  "\xC3\x28", "\xE2\x82", "\xF8\x88\x80\x80\x80"}) {
    // Truncated sequences, stray continuation bytes, encoded surrogates, values past U+10FFFF,
    // five-byte forms and the over-long zero all return the error value.
    EXPECT_EQ(decode(bytes), 0xFFFFFFFFu) << ::testing::PrintToString(bytes);
  }
}

TEST(Utf8Encode, WritesEachFormWhenItFits) {
  char buf[8];
  // put_utf returns the number of bytes written. It returns 0 when they would not fit in the given
  // size or when the value is not a valid character or correctly ordered pair.
  EXPECT_EQ(put_utf(0xD83DDE00, buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "\xF0\x9F\x98\x80");
  EXPECT_EQ(put_utf(0xD83DDE00, buf, 3), 0u);
  EXPECT_EQ(put_utf(0xDE00, buf, 8), 0u);       // a lone low surrogate
  EXPECT_EQ(put_utf(0xDC00D800, buf, 8), 0u);   // a pair in the wrong order
  EXPECT_EQ(put_utf(0xE9, buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 2), "\xC3\xA9");
  EXPECT_EQ(put_utf(0xE9, buf, 1), 0u);
  EXPECT_EQ(put_utf(0x20AC, buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "\xE2\x82\xAC");
  EXPECT_EQ(put_utf('a', buf, 0), 0u);
}

TEST(CodePage437, ConvertsBothWays) {
  EXPECT_EQ(ff_oem2uni(0x80, kCodePage), 0x00C7);
  EXPECT_EQ(ff_oem2uni(0xE1, kCodePage), 0x00DF);
  EXPECT_EQ(ff_oem2uni(0xE5, kCodePage), 0x03C3);
  EXPECT_EQ(ff_oem2uni(0xFF, kCodePage), 0x00A0);
  EXPECT_EQ(ff_oem2uni('a', kCodePage), 'a');
  EXPECT_EQ(ff_oem2uni(0x100, kCodePage), 0);
  EXPECT_EQ(ff_oem2uni(0x80, 850), 0);  // only code page 437

  EXPECT_EQ(ff_uni2oem(0xE9, kCodePage), 0x82);
  // sfn_upper maps an OEM byte to its short-name upper-case form: 0x82 becomes 'E', while 0x81
  // becomes 0x9A.
  EXPECT_EQ(sfn_upper(0x82), 'E');
  EXPECT_EQ(ff_uni2oem(0xFC, kCodePage), 0x81);
  EXPECT_EQ(sfn_upper(0x81), 0x9A);
  EXPECT_EQ(ff_uni2oem(0x20AC, kCodePage), 0);  // the euro sign has no form
  EXPECT_EQ(ff_uni2oem(0x1F600, kCodePage), 0);
  EXPECT_EQ(ff_uni2oem(0xE9, 850), 0);
  EXPECT_EQ(sfn_upper('a'), 'a');  // ASCII is upper-cased by the name code, not this table

  // Every byte from 0x80 to 0xFF survives the round trip, so the two tables are inverses over the
  // upper half.
  for (uint16_t b = 0x80; b <= 0xFF; ++b) {
    EXPECT_EQ(ff_uni2oem(ff_oem2uni(b, kCodePage), kCodePage), b) << b;
  }
}

TEST(UpperCase, FollowsTheRangeTables) {
  struct Case {
    uint32_t in, out;
  } cases[] = {
      {'a', 'A'},       {'z', 'Z'},       {'A', 'A'},       {'`', '`'},       {'{', '{'},
      {'0', '0'},       {0x7F, 0x7F},     {0xE9, 0xC9},     {0xFF, 0x178},
      {0x3C2, 0x3A3},   {0x3C3, 0x3A3},   {0x450, 0x400},   {0xFF41, 0xFF21}, {0xF7, 0xF7},
      {0x1234, 0x1234}, {0x101, 0x100},   {0x100, 0x100},   {0x180, 0x243},   {0x1CC, 0x1CA},
      {0x253, 0x181},   {0x292, 0x1B7},   {0x3AC, 0x386},   {0x561, 0x531},   {0x1F00, 0x1F08},
      {0x1F51, 0x1F59}, {0x2170, 0x2160}, {0x24D0, 0x24B6}, {0x2D00, 0x10A0}, {0x1D7D, 0x2C63},
      {0x10428, 0x10428},
  };
  // Characters outside the tables, and those past U+FFFF such as 0x10428, come back unchanged.
  for (const Case& c : cases) EXPECT_EQ(ff_wtoupper(c.in), c.out) << std::hex << c.in;
}

}  // namespace
}  // namespace kx::fat
