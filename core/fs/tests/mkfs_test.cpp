// Formatting: FAT type and geometry for a size, what a new volume holds, and the volume label.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_disk.h"
#include "fs/fat/internal.h"
#include "fs/fat/port.h"
#include "testing/temp_dir.h"
#include "util/coding.h"

namespace kx::fat {
namespace {

using testing::DiskSpec;
using testing::EngineDisk;

constexpr uint8_t kVolumeLayer = FM_ANY | FM_SFD;

TEST(PlanLayout, TypeAndGeometryForTheSize) {
  struct Case {
    const char* what;
    uint32_t sectors, au_sectors, align;
    uint8_t fmt, n_fat;
    Layout expected;
  } cases[] = {
      {"1 GiB, 64 KiB clusters", 262144, 16, 16, kVolumeLayer, 1, {FS_FAT16, 16, 1, 11, 4, 16383, 1, 16}},
      {"8 MiB, 64 KiB clusters", 2048, 16, 16, kVolumeLayer, 1, {FS_FAT12, 16, 1, 11, 4, 127, 1, 16}},
      {"16 GiB, 64 KiB clusters", 4194304, 16, 16, kVolumeLayer, 1, {FS_FAT32, 16, 47, 257, 0, 262125, 47, 304}},
      {"1 GiB, 32 KiB clusters, 16 KiB blocks", 262144, 8, 4, kVolumeLayer, 1, {FS_FAT16, 8, 1, 19, 4, 32765, 1, 24}},
      {"two FATs, odd gap", 262144, 16, 16, kVolumeLayer, 2, {FS_FAT16, 16, 2, 13, 4, 16382, 2, 32}},
      {"1 GiB automatic", 262144, 0, 1, kVolumeLayer, 1, {FS_FAT16, 16, 1, 9, 4, 16383, 1, 14}},
  };
  for (const Case& c : cases) {
    Layout l{};
    ASSERT_EQ(plan_layout(0, c.sectors, 4096, c.fmt, c.n_fat, 512, c.au_sectors, c.align, &l), FR_OK) << c.what;
    const Layout& e = c.expected;
    EXPECT_EQ(l.fsty, e.fsty) << c.what;
    EXPECT_EQ(l.pau, e.pau) << c.what;
    EXPECT_EQ(l.sz_rsv, e.sz_rsv) << c.what;
    EXPECT_EQ(l.sz_fat, e.sz_fat) << c.what;
    EXPECT_EQ(l.sz_dir, e.sz_dir) << c.what;
    EXPECT_EQ(l.n_clst, e.n_clst) << c.what;
    EXPECT_EQ(l.b_fat, e.b_fat) << c.what;
    EXPECT_EQ(l.b_data, e.b_data) << c.what;
    EXPECT_EQ(l.b_data % c.align, 0u) << c.what;
  }
}

TEST(PlanLayout, RefusesWhatCannotBeFormatted) {
  Layout l{};
  // 16 clusters of 64 KiB do not fit in 60 sectors past the system area.
  EXPECT_EQ(plan_layout(0, 200, 4096, kVolumeLayer, 1, 512, 16, 16, &l), FR_MKFS_ABORTED);
  // A large alignment would push the data area beyond a small volume's end.
  EXPECT_EQ(plan_layout(0, 200, 4096, kVolumeLayer, 1, 512, 1, 256, &l), FR_MKFS_ABORTED);
  // 1 GiB in 16 KiB clusters: too many for FAT16, too few for FAT32.
  EXPECT_EQ(plan_layout(0, 262144, 4096, kVolumeLayer, 1, 512, 4, 4, &l), FR_MKFS_ABORTED);
  // 16 GiB in 64 KiB clusters is too many for FAT16, and FAT32 is not allowed.
  EXPECT_EQ(plan_layout(0, 4194304, 4096, FM_FAT | FM_SFD, 1, 512, 16, 16, &l), FR_MKFS_ABORTED);
  // FAT32 only, on a volume too small for it.
  EXPECT_EQ(plan_layout(0, 262144, 4096, FM_FAT32 | FM_SFD, 1, 512, 16, 16, &l), FR_MKFS_ABORTED);
  EXPECT_EQ(plan_layout(0, 262144, 4096, FM_SFD, 1, 512, 16, 16, &l), FR_INVALID_PARAMETER);
}

class MkfsTest : public ::testing::Test {
 protected:
  std::unique_ptr<EngineDisk> make(uint64_t size, uint32_t block, const std::string& name = "v.vault") {
    return EngineDisk::create(dir_.file(name), DiskSpec{size, block, 64});
  }

  // The label entry of the root directory, or empty.
  std::string read_label(EngineDisk& disk) {
    FATFS& fs = disk.fs();
    LfnBuffer lfn(&fs);
    DIR dj{};
    dj.obj.fs = &fs;
    if (dir_sdi(&dj, 0) != FR_OK || dir_read(&dj, 1) != FR_OK) return "";
    return std::string(reinterpret_cast<const char*>(dj.dir), 11);
  }

  kx::testing::TempDir dir_;
};

TEST_F(MkfsTest, NewVolumesMountWithEveryClusterFree) {
  struct Case {
    uint64_t size;
    uint32_t block;
    uint8_t type;
    uint32_t used;  // clusters in use after formatting
  } cases[] = {
      {8u << 20, 65536, FS_FAT12, 0},
      {1u << 30, 65536, FS_FAT16, 0},
      {uint64_t{16} << 30, 65536, FS_FAT32, 1},  // the root directory's cluster
  };
  for (const Case& c : cases) {
    auto disk = make(c.size, c.block, "v" + std::to_string(c.type) + ".vault");
    ASSERT_EQ(disk->format(), FR_OK);
    ASSERT_EQ(disk->mount(), FR_OK);
    EXPECT_EQ(disk->fs().fs_type, c.type);
    EXPECT_EQ(disk->fs().database % 16, 0u);
    uint32_t nfree = 0;
    FATFS* fs = nullptr;
    ASSERT_EQ(f_getfree(disk->path().c_str(), &nfree, &fs), FR_OK);
    EXPECT_EQ(fs, &disk->fs());
    EXPECT_EQ(nfree, fs->n_fatent - 2 - c.used);
    ASSERT_EQ(testing::write_file(disk->path("/hello.txt"), testing::pattern(100000)), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(testing::read_file(disk->path("/hello.txt"), &back), FR_OK);
    EXPECT_EQ(back, testing::pattern(100000));
  }
}

TEST_F(MkfsTest, RefusesTooSmallRegionsBeforeWritingAnything) {
  auto tiny = make(64 * 4096, 4096);  // 64 sectors
  EXPECT_EQ(tiny->format(), FR_MKFS_ABORTED);
  auto small = make(1u << 20, 65536, "small.vault");  // 256 sectors: not 16 clusters of 64 KiB
  EXPECT_EQ(small->format(), FR_MKFS_ABORTED);
  EXPECT_EQ(small->device().used_blocks(), 0u);
  EXPECT_EQ(small->mount(), FR_NO_FILESYSTEM);
}

TEST_F(MkfsTest, PartitionTableWhenAsked) {
  auto disk = make(8u << 20, 16384);
  ASSERT_EQ(disk->format(MKFS_PARM{FM_ANY, 2, 0, 512, 0}), FR_OK);
  ASSERT_EQ(disk->mount(), FR_OK);
  EXPECT_EQ(disk->fs().volbase, 63u);
  EXPECT_EQ(disk->fs().n_fats, 2);

  // The volume is found through the second entry when the first leads nowhere.
  disk->unmount();
  uint8_t mbr[4096];
  ASSERT_EQ(disk_read(disk->drive(), mbr, 0, 1), RES_OK);
  std::memcpy(mbr + MBR_Table + SZ_PTE, mbr + MBR_Table, SZ_PTE);
  store_le32(mbr + MBR_Table + 8, 5);  // an empty sector
  ASSERT_EQ(disk_write(disk->drive(), mbr, 0, 1), RES_OK);
  ASSERT_EQ(disk->mount(), FR_OK);
  EXPECT_EQ(disk->fs().volbase, 63u);
  ASSERT_EQ(testing::write_file(disk->path("/a.bin"), testing::pattern(5000)), FR_OK);
}

TEST_F(MkfsTest, FormattingAReadOnlyContainerIsWriteProtected) {
  const std::string path = dir_.file("ro.vault");
  make(8u << 20, 16384, "ro.vault").reset();
  OpenOptions options;
  options.read_only = true;
  auto disk = EngineDisk::open(path, options);
  clear_last_disk_error();  // as each volume operation does first
  EXPECT_EQ(disk->format(), FR_WRITE_PROTECTED);
  EXPECT_EQ(last_disk_error(), nullptr);
}

TEST_F(MkfsTest, LabelsAreCheckedAndLiveInTheRoot) {
  auto disk = make(8u << 20, 16384);
  ASSERT_EQ(disk->format(), FR_OK);
  ASSERT_EQ(disk->mount(), FR_OK);
  const std::string prefix = disk->path("");
  EXPECT_EQ(read_label(*disk), "");
  EXPECT_EQ(f_setlabel((prefix + "").c_str()), FR_OK);  // nothing to remove
  EXPECT_EQ(read_label(*disk), "");

  for (const std::string bad : {"ABCDEFGHIJKL", "a.b", "a+b", "x?", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3"}) {
    EXPECT_EQ(f_setlabel((prefix + bad).c_str()), FR_INVALID_NAME) << bad;
  }

  ASSERT_EQ(f_setlabel((prefix + "Vault 1").c_str()), FR_OK);
  EXPECT_EQ(read_label(*disk), "VAULT 1    ");
  ASSERT_EQ(f_setlabel((prefix + "caf\xC3\xA9").c_str()), FR_OK);
  EXPECT_EQ(read_label(*disk), "CAF\x90       ");
  EXPECT_EQ(testing::list_dir(disk->path("/")), std::vector<std::string>{});  // labels are not listed

  ASSERT_EQ(f_setlabel(prefix.c_str()), FR_OK);
  EXPECT_EQ(read_label(*disk), "");

  // The boot record keeps "NO NAME".
  uint8_t boot[4096];
  ASSERT_EQ(disk_read(disk->drive(), boot, 0, 1), RES_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(boot + BS_VolLab), 11), "NO NAME    ");
}

}  // namespace
}  // namespace kx::fat
