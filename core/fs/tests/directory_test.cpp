// Directories on a volume: which entries a name gets, numbered short names, long-name matching,
// damaged entry sets, growth and limits.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engine_disk.h"
#include "fs/fat/internal.h"
#include "testing/temp_dir.h"

namespace kx::fat {
namespace {

using testing::DiskSpec;
using testing::EngineDisk;
using Entry = std::array<uint8_t, 32>;

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = EngineDisk::create(dir_.file("d.vault"), DiskSpec{12u << 20, 4096, 64});
    ASSERT_EQ(disk_->format(MKFS_PARM{FM_ANY | FM_SFD, 1, 0, 128, 4096}), FR_OK);  // FAT12, 128 root entries
    ASSERT_EQ(disk_->mount(), FR_OK);
  }

  std::string path(const std::string& p) const { return disk_->path(p); }

  FRESULT create(const std::string& p) {
    auto fil = std::make_unique<FIL>();
    FRESULT res = f_open(fil.get(), path(p).c_str(), FA_WRITE | FA_CREATE_NEW);
    return res != FR_OK ? res : f_close(fil.get());
  }

  FILINFO stat(const std::string& p) {
    FILINFO info{};
    EXPECT_EQ(f_stat(path(p).c_str(), &info), FR_OK) << p;
    return info;
  }

  // The short name f_readdir reports for the entry listed under `name`.
  std::string altname_of(const std::string& dir, const std::string& name) {
    DIR dj{};
    EXPECT_EQ(f_opendir(&dj, path(dir).c_str()), FR_OK);
    FILINFO info{};
    std::string alt = "<missing>";
    while (f_readdir(&dj, &info) == FR_OK && info.fname[0] != '\0') {
      if (name == info.fname) alt = info.altname;
    }
    f_closedir(&dj);
    return alt;
  }

  // Every entry of a directory up to the end mark, deleted ones included.
  std::vector<Entry> raw_entries(uint32_t sclust = 0) {
    FATFS& fs = disk_->fs();
    DIR dj{};
    dj.obj.fs = &fs;
    dj.obj.sclust = sclust;
    std::vector<Entry> out;
    FRESULT res = dir_sdi(&dj, 0);
    while (res == FR_OK && move_window(&fs, dj.sect) == FR_OK && dj.dir[0] != 0) {
      Entry e;
      std::memcpy(e.data(), dj.dir, 32);
      out.push_back(e);
      res = dir_next(&dj, 0);
    }
    return out;
  }

  kx::testing::TempDir dir_;
  std::unique_ptr<EngineDisk> disk_;
};

std::string name_of(const Entry& e) { return std::string(reinterpret_cast<const char*>(e.data()), 11); }

TEST_F(DirectoryTest, ShortNamesKeepTheirCaseWithoutLongEntries) {
  ASSERT_EQ(create("/readme.txt"), FR_OK);
  ASSERT_EQ(create("/README2.TXT"), FR_OK);
  ASSERT_EQ(create("/Report.TXT"), FR_OK);
  const std::vector<Entry> raw = raw_entries();
  ASSERT_EQ(raw.size(), 4u);  // one each, and one long-name entry for the mixed case
  EXPECT_EQ(name_of(raw[0]), "README  TXT");
  EXPECT_EQ(raw[0][DIR_NTres], NS_BODY | NS_EXT);
  EXPECT_EQ(name_of(raw[1]), "README2 TXT");
  EXPECT_EQ(raw[2][DIR_Attr], AM_LFN);
  EXPECT_EQ(name_of(raw[3]), "REPORT  TXT");

  EXPECT_EQ(testing::list_dir(path("/")), (std::vector<std::string>{"readme.txt", "README2.TXT", "Report.TXT"}));
  EXPECT_EQ(altname_of("/", "readme.txt"), "README.TXT");
  EXPECT_EQ(altname_of("/", "README2.TXT"), "");
  EXPECT_EQ(altname_of("/", "Report.TXT"), "REPORT.TXT");
  // Either case finds the entry.
  EXPECT_EQ(stat("/README.TXT").fsize, 0u);
  EXPECT_EQ(stat("/readme2.txt").fattrib, AM_ARC);
  EXPECT_EQ(stat("/REPORT.txt").fattrib, AM_ARC);
  EXPECT_EQ(create("/ReadMe.Txt"), FR_EXIST);
}

TEST_F(DirectoryTest, LossyShortNamesAreNumbered) {
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(create("/longfilename" + std::to_string(i) + ".txt"), FR_OK);
  ASSERT_EQ(create("/my file.txt"), FR_OK);
  ASSERT_EQ(create("/a+b.txt"), FR_OK);
  const char* expected[] = {"LONGFI~1.TXT", "LONGFI~2.TXT", "LONGFI~3.TXT", "LONGFI~4.TXT", "LONGFI~5.TXT", "LON~D306.TXT"};
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(altname_of("/", "longfilename" + std::to_string(i) + ".txt"), expected[i - 1]);
  EXPECT_EQ(altname_of("/", "my file.txt"), "MYFILE~1.TXT");
  EXPECT_EQ(altname_of("/", "a+b.txt"), "A_B~1.TXT");
  // A lossy short name finds nothing by itself, the numbered one does.
  FILINFO info;
  EXPECT_EQ(f_stat(path("/LONGFILE.TXT").c_str(), &info), FR_NO_FILE);
  EXPECT_EQ(stat("/LONGFI~3.TXT").fattrib, AM_ARC);
}

TEST_F(DirectoryTest, NinetyNineCollisionsAreTheLimit) {
  // Take every numbered form the long name could have.
  const std::u16string lfn = u"collision test name.txt";
  uint16_t units[kLfnUnits] = {};
  std::memcpy(units, lfn.c_str(), lfn.size() * 2);
  const uint8_t base[] = "COLLISIOTXT";
  ASSERT_EQ(f_mkdir(path("/c").c_str()), FR_OK);
  for (uint32_t n = 1; n <= 99; ++n) {
    uint8_t sfn[11];
    gen_numname(sfn, base, units, n);
    std::string body(reinterpret_cast<char*>(sfn), 8);
    body.erase(body.find_last_not_of(' ') + 1);
    ASSERT_EQ(create("/c/" + body + ".TXT"), FR_OK) << n;
  }
  EXPECT_EQ(create("/c/collision test name.txt"), FR_DENIED);
  ASSERT_EQ(f_unlink(path("/c/COLLIS~1.TXT").c_str()), FR_OK);
  EXPECT_EQ(create("/c/collision test name.txt"), FR_OK);
}

TEST_F(DirectoryTest, SegmentsThatAreNoNames) {
  EXPECT_EQ(create("/."), FR_INVALID_NAME);
  EXPECT_EQ(create("/.."), FR_INVALID_NAME);
  EXPECT_EQ(create("/a*b"), FR_INVALID_NAME);
  ASSERT_EQ(f_mkdir(path("/a").c_str()), FR_OK);
  EXPECT_EQ(create("/a/../b"), FR_INVALID_NAME);
  EXPECT_EQ(create("/a/./b"), FR_INVALID_NAME);
  ASSERT_EQ(create("/name."), FR_OK);
  EXPECT_EQ(create("/name "), FR_EXIST);
  EXPECT_EQ(testing::list_dir(path("/")), (std::vector<std::string>{"a", "name"}));
  EXPECT_EQ(raw_entries().size(), 2u);
}

TEST_F(DirectoryTest, LongNamesUpTo255Units) {
  const std::string longest(255, 'n');
  ASSERT_EQ(create("/" + longest), FR_OK);
  EXPECT_EQ(create("/" + std::string(256, 'm')), FR_INVALID_NAME);
  EXPECT_EQ(testing::list_dir(path("/")), std::vector<std::string>{longest});
  EXPECT_EQ(raw_entries().size(), 21u);  // 20 long-name entries and the short one
  EXPECT_EQ(stat("/" + std::string(255, 'N')).fattrib, AM_ARC);
  EXPECT_EQ(create("/" + std::string(254, 'n')), FR_OK);  // a prefix is another name
}

TEST_F(DirectoryTest, AFirstByteOf0xE5IsStoredAs0x05) {
  ASSERT_EQ(create("/\xCF\x83igma.txt"), FR_OK);  // sigma is 0xE5 in code page 437
  const std::vector<Entry> raw = raw_entries();
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[1][0], 0x05);
  EXPECT_EQ(testing::list_dir(path("/")), std::vector<std::string>{"\xCF\x83igma.txt"});
  EXPECT_EQ(altname_of("/", "\xCF\x83igma.txt"), "\xCF\x83IGMA.TXT");
  ASSERT_EQ(f_unlink(path("/\xCF\x83IGMA.TXT").c_str()), FR_OK);
  EXPECT_EQ(raw_entries()[1][0], DDEM);
}

TEST_F(DirectoryTest, DamagedLongNamesFallBackToTheShortName) {
  ASSERT_EQ(create("/Some Long Name.txt"), FR_OK);
  FATFS& fs = disk_->fs();
  ASSERT_EQ(move_window(&fs, fs.dirbase), FR_OK);
  ASSERT_EQ(fs.win[DIR_Attr], AM_LFN);
  fs.win[LDIR_Chksum] ^= 0xFF;
  fs.wflag = 1;
  ASSERT_EQ(sync_fs(&fs), FR_OK);
  // Mounted again, as a volume damaged elsewhere would be: what the engine keeps in memory about
  // its directories comes from the disk as it is now.
  disk_->unmount();
  ASSERT_EQ(disk_->mount(), FR_OK);
  EXPECT_EQ(testing::list_dir(path("/")), std::vector<std::string>{"SOMELO~1.TXT"});
  FILINFO info;
  EXPECT_EQ(f_stat(path("/Some Long Name.txt").c_str(), &info), FR_NO_FILE);
  EXPECT_EQ(stat("/somelo~1.txt").fattrib, AM_ARC);

  // The stored case bits lower the short name.
  ASSERT_EQ(move_window(&fs, fs.dirbase), FR_OK);
  fs.win[2 * SZDIRE + DIR_NTres] = NS_BODY | NS_EXT;
  fs.wflag = 1;
  ASSERT_EQ(sync_fs(&fs), FR_OK);
  EXPECT_EQ(testing::list_dir(path("/")), std::vector<std::string>{"somelo~1.txt"});

  // Removing the entry also removes what is left of its long name.
  ASSERT_EQ(f_unlink(path("/SOMELO~1.TXT").c_str()), FR_OK);
  for (const Entry& e : raw_entries()) EXPECT_EQ(e[0], DDEM);
}

// A whole long-name set, every fragment in order, that belongs to another short name (a leftover
// of an entry rewritten without its long name): only the checksum tells it is not this entry's.
TEST_F(DirectoryTest, ALongNameWhoseChecksumIsAnotherEntrysIsNotShown) {
  ASSERT_EQ(create("/Quarterly Report.txt"), FR_OK);  // two fragments, then QUARTE~1.TXT
  FATFS& fs = disk_->fs();
  ASSERT_EQ(move_window(&fs, fs.dirbase), FR_OK);
  ASSERT_EQ(fs.win[DIR_Attr], AM_LFN);
  ASSERT_EQ(fs.win[SZDIRE + DIR_Attr], AM_LFN);
  uint8_t* sfn = fs.win + 2 * SZDIRE;
  ASSERT_EQ(sum_sfn(sfn), fs.win[LDIR_Chksum]);
  std::memcpy(sfn, "SALARIESTXT", 11);
  ASSERT_NE(sum_sfn(sfn), fs.win[LDIR_Chksum]);
  fs.wflag = 1;
  ASSERT_EQ(sync_fs(&fs), FR_OK);

  EXPECT_EQ(testing::list_dir(path("/")), std::vector<std::string>{"SALARIES.TXT"});
  FILINFO info{};
  EXPECT_EQ(f_stat(path("/Quarterly Report.txt").c_str(), &info), FR_NO_FILE);
  EXPECT_EQ(stat("/salaries.txt").fattrib, AM_ARC) << "the entry itself is found by its short name";
}

TEST_F(DirectoryTest, TheEndOfAListingIsAnEmptyName) {
  ASSERT_EQ(create("/only.txt"), FR_OK);
  DIR dj{};
  ASSERT_EQ(f_opendir(&dj, path("/").c_str()), FR_OK);
  FILINFO info{};
  ASSERT_EQ(f_readdir(&dj, &info), FR_OK);
  EXPECT_STREQ(info.fname, "only.txt");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(f_readdir(&dj, &info), FR_OK);
    EXPECT_STREQ(info.fname, "");
  }
  ASSERT_EQ(f_readdir(&dj, nullptr), FR_OK);  // rewinds
  ASSERT_EQ(f_readdir(&dj, &info), FR_OK);
  EXPECT_STREQ(info.fname, "only.txt");
  EXPECT_EQ(f_closedir(&dj), FR_OK);
  EXPECT_EQ(f_closedir(&dj), FR_INVALID_OBJECT);
}

TEST_F(DirectoryTest, FoldersGrowTheFixedRootDoesNot) {
  // Names of 53 units take six entries each: 30 of them need a second 4 KiB cluster.
  ASSERT_EQ(f_mkdir(path("/grow").c_str()), FR_OK);
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) {
    names.push_back("a rather long file name number " + std::to_string(100 + i) + " to grow the folder");
    ASSERT_EQ(create("/grow/" + names.back()), FR_OK);
  }
  EXPECT_EQ(testing::list_dir(path("/grow")), names);
  DIR dj{};
  ASSERT_EQ(f_opendir(&dj, path("/grow").c_str()), FR_OK);
  FATOBJ obj = disk_->object();
  EXPECT_LT(get_fat(&obj, dj.obj.sclust), disk_->fs().n_fatent);  // a second cluster
  f_closedir(&dj);

  for (int i = 1; i < 128; ++i) ASSERT_EQ(create("/r" + std::to_string(i)), FR_OK) << i;
  EXPECT_EQ(create("/r128"), FR_DENIED);
  EXPECT_EQ(f_mkdir(path("/r129").c_str()), FR_DENIED);
}

}  // namespace
}  // namespace kx::fat
