// Chains that go on past their file's size, as a process that died inside a truncate or a growing
// write leaves them: f_repair_unclean_close cuts each at its file's size, in every folder, and
// leaves every other chain and every byte of the files as they were.
#include <gtest/gtest.h>

#include "engine_disk.h"
#include "platform/file_faults.h"
#include "fs/fat/internal.h"
#include "testing/block_image.h"
#include "testing/fat_tools.h"
#include "testing/temp_dir.h"
#include "util/coding.h"

namespace kx::fat {
namespace {

using testing::EngineDisk;
using testing::pattern;

constexpr uint32_t kCluster = 4096;

struct Case {
  const char* path;
  uint32_t written;  // bytes the file was written with
  uint32_t size;     // the size its entry then says, at most `written`
};

// Puts `size` in the entry of `path` on disk, leaving its chain as it is.
void set_size_on_disk(EngineDisk& disk, const std::string& path, uint32_t size) {
  FILOC where{};
  ASSERT_EQ(f_locate(disk.path(path).c_str(), &where), FR_OK);
  DIR dj{};
  dj.obj.fs = &disk.fs();
  dj.obj.sclust = where.dir_clust;
  ASSERT_EQ(dir_sdi(&dj, where.dir_ofs), FR_OK);
  ASSERT_EQ(move_window(&disk.fs(), dj.sect), FR_OK);
  store_le32(dj.dir + DIR_FileSize, size);
  disk.fs().wflag = 1;
  ASSERT_EQ(sync_fs(&disk.fs()), FR_OK);
}

uint32_t first_cluster(EngineDisk& disk, const std::string& path) {
  FILOC where{};
  if (f_locate(disk.path(path).c_str(), &where) != FR_OK) return 0;
  DIR dj{};
  dj.obj.fs = &disk.fs();
  dj.obj.sclust = where.dir_clust;
  if (dir_sdi(&dj, where.dir_ofs) != FR_OK || move_window(&disk.fs(), dj.sect) != FR_OK) return 0;
  return ld_clust(&disk.fs(), dj.dir);
}

TEST(ChainsPastEndTest, EachIsCutAtItsFilesSizeAndNothingElseChanges) {
  if (!testing::have_fat_tools()) GTEST_SKIP() << "dosfstools and mtools are not installed (./setup.sh installs them)";
  const Case cases[] = {
      {"/past end.bin", 50000, 10000},
      {"/docs/deep/past end too.bin", 30000, 1},
      {"/docs/ends at its size.bin", 3 * kCluster, 3 * kCluster},
      {"/docs/partly past end.bin", 3 * kCluster + 1, 3 * kCluster},
      {"/docs/empty.bin", 0, 0},
  };
  kx::testing::TempDir dir;
  auto disk = EngineDisk::create(dir.file("chains.vault"), testing::DiskSpec{8u << 20, kCluster, 64});
  ASSERT_EQ(disk->format(), FR_OK);
  ASSERT_EQ(disk->mount(), FR_OK);
  ASSERT_EQ(f_mkdir(disk->path("/docs").c_str()), FR_OK);
  ASSERT_EQ(f_mkdir(disk->path("/docs/deep").c_str()), FR_OK);
  uint32_t freed = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(testing::write_file(disk->path(c.path), pattern(c.written, c.written)), FR_OK) << c.path;
    set_size_on_disk(*disk, c.path, c.size);
    freed += (c.written + kCluster - 1) / kCluster - (c.size + kCluster - 1) / kCluster;
  }
  const uint32_t free_before = disk->free_clusters();

  ASSERT_EQ(f_repair_unclean_close(disk->path().c_str()), FR_OK);
  EXPECT_EQ(disk->free_clusters(), free_before + freed);
  for (const Case& c : cases) {
    std::vector<uint8_t> read;
    ASSERT_EQ(testing::read_file(disk->path(c.path), &read), FR_OK) << c.path;
    std::vector<uint8_t> expected = pattern(c.written, c.written);
    expected.resize(c.size);
    EXPECT_EQ(read, expected) << c.path;
  }

  disk->unmount();
  const std::string image = dir.file("chains.img");
  ASSERT_TRUE(kx::testing::export_image(disk->test_disk(), image).ok());
  const testing::FsckFindings fsck = testing::run_fsck(image);
  EXPECT_FALSE(fsck.chain_past_end) << fsck.output;
  EXPECT_FALSE(fsck.lost_clusters) << fsck.output;
}

// The cut writes the chain's new end before any cluster it freed can be taken by another file: a
// process that dies after the new file reached the disk must not leave the old chain running into
// the new file's cluster, which the next cut would free under it. The file ends at cluster 2047,
// whose entry lies in the FAT's first block (2048 16-bit entries a 4 KiB block), the clusters it
// loses in the second.
TEST(ChainsPastEndTest, TheNewEndReachesTheDiskBeforeAFreedClusterIsTakenAgain) {
  kx::testing::TempDir dir(kx::testing::memory_backed_base());
  const std::string path = dir.file("cut.vault");
  const std::vector<uint8_t> fresh = pattern(kCluster, 7);
  {
    auto disk = EngineDisk::create(path, testing::DiskSpec{24u << 20, kCluster, 64});
    ASSERT_EQ(disk->format(), FR_OK);
    ASSERT_EQ(disk->mount(), FR_OK);
    ASSERT_EQ(disk->fs().fs_type, FS_FAT16);
    ASSERT_EQ(testing::write_file(disk->path("/before.bin"), std::vector<uint8_t>(2040 * kCluster, 0)), FR_OK);
    ASSERT_EQ(testing::write_file(disk->path("/a.bin"), pattern(10 * kCluster, 1)), FR_OK);
    set_size_on_disk(*disk, "/a.bin", 6 * kCluster);

    // As the next session's first begin: mounted afresh, the chains cut, then new work.
    disk->unmount();
    ASSERT_EQ(disk->mount(), FR_OK);
    ASSERT_EQ(f_repair_unclean_close(disk->path().c_str()), FR_OK);
    ASSERT_EQ(testing::write_file(disk->path("/new.bin"), fresh), FR_OK);
    ASSERT_EQ(first_cluster(*disk, "/new.bin"), 2048u) << "the new file takes the first cluster the cut freed";
    // The process dies here: nothing more reaches the file, the end of the session included.
    platform::inject_crash_after(0);
  }
  platform::clear_file_faults();
  auto disk = EngineDisk::open(path);
  ASSERT_EQ(disk->mount(), FR_OK);
  ASSERT_EQ(f_repair_unclean_close(disk->path().c_str()), FR_OK);  // as the next session's first begin does
  std::vector<uint8_t> read;
  ASSERT_EQ(testing::read_file(disk->path("/new.bin"), &read), FR_OK);
  EXPECT_EQ(read, fresh);
}

}  // namespace
}  // namespace kx::fat
