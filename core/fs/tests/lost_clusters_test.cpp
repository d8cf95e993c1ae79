// Chains no entry reaches, as a process that died holding a removed file leaves them: the repair
// at the next open after an unclean close frees them, and every chain an entry reaches stays. And
// a folder that a full root refuses leaves none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_disk.h"
#include "fs/fat/internal.h"
#include "testing/block_image.h"
#include "testing/fat_tools.h"
#include "testing/temp_dir.h"

namespace kx::fat {
namespace {

using testing::EngineDisk;
using testing::pattern;

constexpr uint32_t kCluster = 4096;

// Deletes the short entry of `path` on disk and leaves its chain allocated.
void drop_entry_keeping_chain(EngineDisk& disk, const std::string& path) {
  FILOC where{};
  ASSERT_EQ(f_locate(disk.path(path).c_str(), &where), FR_OK);
  DIR dj{};
  dj.obj.fs = &disk.fs();
  dj.obj.sclust = where.dir_clust;
  ASSERT_EQ(dir_sdi(&dj, where.dir_ofs), FR_OK);
  ASSERT_EQ(move_window(&disk.fs(), dj.sect), FR_OK);
  dj.dir[DIR_Name] = DDEM;
  disk.fs().wflag = 1;
  ASSERT_EQ(sync_fs(&disk.fs()), FR_OK);
}

TEST(LostClustersTest, ChainsNoEntryReachesAreFreedAndEveryFileStaysWhole) {
  if (!testing::have_fat_tools()) GTEST_SKIP() << "dosfstools and mtools are not installed (./setup.sh installs them)";
  struct File {
    const char* path;
    uint32_t size;
    bool lost;
  };
  const File files[] = {
      {"/kept.bin", 3 * kCluster + 5, false},   {"/lost.bin", 5 * kCluster, true},
      {"/docs/kept too.bin", 2 * kCluster, false}, {"/docs/deep/lost too.bin", kCluster + 1, true},
      {"/docs/deep/kept.bin", 1, false},
  };
  kx::testing::TempDir dir;
  auto disk = EngineDisk::create(dir.file("lost.vault"), testing::DiskSpec{8u << 20, kCluster, 64});
  ASSERT_EQ(disk->format(), FR_OK);
  ASSERT_EQ(disk->mount(), FR_OK);
  ASSERT_EQ(f_mkdir(disk->path("/docs").c_str()), FR_OK);
  ASSERT_EQ(f_mkdir(disk->path("/docs/deep").c_str()), FR_OK);
  uint32_t lost = 0;
  for (const File& f : files) ASSERT_EQ(testing::write_file(disk->path(f.path), pattern(f.size, f.size)), FR_OK) << f.path;
  for (const File& f : files) {
    if (!f.lost) continue;
    drop_entry_keeping_chain(*disk, f.path);
    lost += (f.size + kCluster - 1) / kCluster;
  }
  const uint32_t free_before = disk->free_clusters();

  ASSERT_EQ(f_repair_unclean_close(disk->path().c_str()), FR_OK);
  EXPECT_EQ(disk->free_clusters(), free_before + lost);
  for (const File& f : files) {
    if (f.lost) continue;
    std::vector<uint8_t> read;
    ASSERT_EQ(testing::read_file(disk->path(f.path), &read), FR_OK) << f.path;
    EXPECT_EQ(read, pattern(f.size, f.size)) << f.path;
  }

  disk->unmount();
  const std::string image = dir.file("lost.img");
  ASSERT_TRUE(kx::testing::export_image(disk->test_disk(), image).ok());
  const testing::FsckFindings fsck = testing::run_fsck(image);
  EXPECT_FALSE(fsck.lost_clusters) << fsck.output;
  EXPECT_TRUE(testing::fsck_finds_nothing(image));
}

// The folder's cluster is taken before its name is registered: a root with no entry left frees it
// again, on the disk too.
TEST(LostClustersTest, AFolderAFullRootRefusesLeavesNoClusterTaken) {
  if (!testing::have_fat_tools()) GTEST_SKIP() << "dosfstools and mtools are not installed (./setup.sh installs them)";
  kx::testing::TempDir dir;
  auto disk = EngineDisk::create(dir.file("full.vault"), testing::DiskSpec{8u << 20, kCluster, 64});
  ASSERT_EQ(disk->format(), FR_OK);
  ASSERT_EQ(disk->mount(), FR_OK);
  for (int i = 0;; ++i) {
    FIL file{};
    if (f_open(&file, disk->path("/R" + std::to_string(i)).c_str(), FA_WRITE | FA_CREATE_NEW) != FR_OK) break;
    ASSERT_EQ(f_close(&file), FR_OK);
  }
  const uint32_t free_before = disk->free_clusters();
  EXPECT_EQ(f_mkdir(disk->path("/folder").c_str()), FR_DENIED);
  EXPECT_EQ(disk->free_clusters(), free_before);

  disk->unmount();
  const std::string image = dir.file("full.img");
  ASSERT_TRUE(kx::testing::export_image(disk->test_disk(), image).ok());
  EXPECT_TRUE(testing::fsck_finds_nothing(image));
}

}  // namespace
}  // namespace kx::fat
