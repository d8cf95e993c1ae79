// Path segments to long and short names, numbered short names and long-name entries: pure name
// logic, no volume needed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "fs/fat/internal.h"

namespace kx::fat {
namespace {

// create_name writes its results into the fixture. The 11-byte short name goes into dir_.fn, the
// status byte into dir_.fn[11], and the long name into lfn_ as zero-terminated UTF-16.
class NameTest : public ::testing::Test {
 protected:
  // This wiring has to be in place before the first parse, because create_name reaches the
  // long-name buffer through dir_.obj.fs.
  NameTest() {
    fs_->lfnbuf = lfn_;
    dir_.obj.fs = fs_.get();
  }

  // Parses one segment; returns the result, the rest of the path in *rest.
  FRESULT parse(const std::string& path, std::string* rest = nullptr) {
    // create_name moves p past the segment and any separators after it. What remains is the rest
    // of the path.
    const char* p = path.c_str();
    const FRESULT res = create_name(&dir_, &p);
    if (rest != nullptr) *rest = p;
    return res;
  }
  std::string short_name() const { return std::string(reinterpret_cast<const char*>(dir_.fn), 11); }
  uint8_t status() const { return dir_.fn[11]; }
  std::u16string long_name() const { return std::u16string(reinterpret_cast<const char16_t*>(lfn_)); }

  std::unique_ptr<FATFS> fs_ = std::make_unique<FATFS>();
  DIR dir_{};
  uint16_t lfn_[kLfnUnits] = {};
};

// NS_BODY and NS_EXT mark an all-lowercase body or extension that otherwise fits 8.3. NS_LFN means
// long-name entries are needed. NS_LOSS means characters were dropped, replaced with "_" or cut,
// as when "a.tiff" loses its last extension letter or "a.b.c" splits at its last dot.
TEST_F(NameTest, ShortNamesAndTheirFlags) {
  struct Case {
    std::string segment;
    std::string sfn;
    uint8_t flags;  // name status without NS_LAST
  } cases[] = {
      {"readme.txt", "README  TXT", NS_BODY | NS_EXT},
      {"README.TXT", "README  TXT", 0},
      {"Report.TXT", "REPORT  TXT", NS_LFN},
      {"readme.TXT", "README  TXT", NS_BODY},
      {"a+b.txt", "A_B     TXT", NS_LOSS | NS_LFN},
      {"my file.txt", "MYFILE  TXT", NS_LOSS | NS_LFN},
      {"longfilename1.txt", "LONGFILETXT", NS_LOSS | NS_LFN},
      {"a.tiff", "A       TIF", NS_LOSS | NS_LFN},
      {".bashrc", "        BAS", NS_LOSS | NS_LFN},
      {"  lead", "LEAD       ", NS_LOSS | NS_LFN},
      {"a.b.c", "AB      C  ", NS_LOSS | NS_LFN},
      {"\xC3\xA9t\xC3\xA9", "ETE        ", NS_LFN},          // accents lost, long entries kept
      {"\xE2\x82\xAC.txt", "_       TXT", NS_LOSS | NS_LFN},  // no code page form
      {"\xCF\x83igma", "\x05IGMA      ", NS_LFN},             // sigma is 0xE5, stored as 0x05
      {"\xF0\x9F\x98\x80", "_          ", NS_LOSS | NS_LFN},   // one character, one underscore
      {"123", "123        ", 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(parse(c.segment), FR_OK) << c.segment;
    EXPECT_EQ(short_name(), c.sfn) << c.segment;
    // Every case here is a whole path, so NS_LAST is expected as well.
    EXPECT_EQ(status(), c.flags | NS_LAST) << c.segment;
  }
}

TEST_F(NameTest, TrailingDotsAndSpacesAreCut) {
  // Each form reduces to the same long name and the same short name.
  for (const std::string segment : {"name.", "name ", "name. .", "name"}) {
    ASSERT_EQ(parse(segment), FR_OK) << segment;
    EXPECT_EQ(long_name(), u"name") << segment;
    EXPECT_EQ(short_name(), "NAME       ");
  }
}

TEST_F(NameTest, RefusedSegments) {
  const std::string forbidden = "*:<>|\"?\x7F";
  // Each forbidden character is placed between two letters, and DEL is among them.
  for (char c : forbidden) EXPECT_EQ(parse(std::string("a") + c + "b"), FR_INVALID_NAME) << int(c);
  // Refused here are names made only of dots or spaces, a truncated UTF-8 lead byte, and an
  // overlong two-byte encoding of zero.
  for (const std::string segment : {".", "..", "...", " ", " . ", "\xC3", "a\xC0\x80"}) {
    EXPECT_EQ(parse(segment), FR_INVALID_NAME) << ::testing::PrintToString(segment);
  }
}

// The limit counts UTF-16 units. 127 emoji take 254 units, so one more 'x' makes exactly 255,
// while a 128th emoji makes 256 and is refused.
TEST_F(NameTest, LongNamesHoldAtMost255Units) {
  EXPECT_EQ(parse(std::string(255, 'x')), FR_OK);
  EXPECT_EQ(long_name().size(), 255u);
  EXPECT_EQ(parse(std::string(256, 'x')), FR_INVALID_NAME);

  // Characters beyond the basic plane count two units each.
  std::string emoji;
  for (int i = 0; i < 127; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(parse(emoji + "x"), FR_OK);
  EXPECT_EQ(long_name().size(), 255u);
  EXPECT_EQ(parse(emoji + "\xF0\x9F\x98\x80"), FR_INVALID_NAME);
}

// Runs of mixed separators are all consumed. NS_LAST is set when nothing but separators remains
// after the segment.
TEST_F(NameTest, SegmentsEndAtSeparatorsOrTheEnd) {
  std::string rest;
  ASSERT_EQ(parse("docs//\\a.txt", &rest), FR_OK);
  EXPECT_EQ(long_name(), u"docs");
  EXPECT_EQ(rest, "a.txt");
  EXPECT_FALSE(status() & NS_LAST);

  ASSERT_EQ(parse("docs//", &rest), FR_OK);
  EXPECT_TRUE(status() & NS_LAST);
  EXPECT_EQ(rest, "");

  ASSERT_EQ(parse("a.txt", &rest), FR_OK);
  EXPECT_TRUE(status() & NS_LAST);
}

// Sequence numbers 1 to 5 replace the body's tail with "~n". At 6 the body keeps only three
// characters and the rest of the tail changes form, with values taken from the long name.
TEST(NumberedNames, SimpleNumbersThenAHash) {
  uint8_t sfn[11];
  const uint8_t body[] = "LONGFILETXT";
  const std::u16string lfn6 = u"longfilename6.txt";
  const auto* lfn = reinterpret_cast<const uint16_t*>(lfn6.c_str());
  gen_numname(sfn, body, lfn, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sfn), 11), "LONGFI~1TXT");
  gen_numname(sfn, body, lfn, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sfn), 11), "LONGFI~5TXT");
  gen_numname(sfn, body, lfn, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sfn), 11), "LON~D306TXT");

  // With a short body, the tilde follows its last non-space character and the extension is left
  // untouched.
  const uint8_t shorter[] = "MYFILE  TXT";
  gen_numname(sfn, shorter, lfn, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sfn), 11), "MYFILE~1TXT");
  const uint8_t tiny[] = "A       B  ";
  gen_numname(sfn, tiny, lfn, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sfn), 11), "A~2     B  ");
}

TEST(LongNameEntries, ChecksumAndLayout) {
  // The published checksum: rotate right one bit, add the next byte.
  const uint8_t sfn[] = "README  TXT";
  // This computes the checksum independently for comparison with sum_sfn. Changing a single byte
  // must change the result.
  uint8_t expected = 0;
  for (int i = 0; i < 11; ++i) expected = static_cast<uint8_t>(((expected & 1) << 7) + (expected >> 1) + sfn[i]);
  EXPECT_EQ(sum_sfn(sfn), expected);
  EXPECT_NE(sum_sfn(reinterpret_cast<const uint8_t*>("README  TXU")), sum_sfn(sfn));

  // Fragment n holds units 13(n-1) through 13n-1, and the last fragment's ordinal carries 0x40.
  // Byte 0 holds the ordinal, byte 11 the attribute, byte 13 the checksum, and bytes 26 to 27 stay
  // zero. Unit 12 lands at bytes 30 to 31.
  const std::u16string name = u"A name of 14 u";  // 14 units: two fragments
  uint16_t lfn[kLfnUnits] = {};
  std::memcpy(lfn, name.c_str(), name.size() * 2);
  uint8_t first[32], second[32];
  put_lfn(lfn, first, 1, 0x5A);
  put_lfn(lfn, second, 2, 0x5A);
  EXPECT_EQ(first[0], 1);  // the first 13 units do not end the name
  EXPECT_EQ(second[0], 2 | 0x40);
  EXPECT_EQ(first[11], AM_LFN);
  EXPECT_EQ(first[13], 0x5A);
  EXPECT_EQ(first[26] | first[27], 0);
  EXPECT_EQ(first[1], 'A');
  EXPECT_EQ(first[30], ' ');  // unit 13
  EXPECT_EQ(second[1], 'u');
  EXPECT_EQ(second[3] | second[4], 0);      // terminator
  EXPECT_EQ(second[5], 0xFF);               // then padding
  EXPECT_EQ(second[31], 0xFF);

  // A name that ends exactly at a fragment's end has no terminator.
  const std::u16string thirteen = u"thirteen unit";
  // The buffer is cleared first so that units from the 14-unit name cannot follow. Thirteen units
  // fill fragment 1 exactly, so it is marked last, has no terminator, and ends with 't'.
  std::memset(lfn, 0, sizeof lfn);
  std::memcpy(lfn, thirteen.c_str(), thirteen.size() * 2);
  put_lfn(lfn, first, 1, 0);
  EXPECT_EQ(first[0], 1 | 0x40);
  EXPECT_EQ(first[30], 't');
}

}  // namespace
}  // namespace kx::fat
