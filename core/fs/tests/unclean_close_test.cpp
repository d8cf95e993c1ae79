// What a rename killed between its steps leaves, as the next open mends it: long-name fragments
// whose short entry was deleted go, and a moved folder's '..' names the folder that holds it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine_disk.h"
#include "fs/fat/internal.h"
#include "testing/block_image.h"
#include "testing/fat_tools.h"
#include "testing/temp_dir.h"

namespace kx::fat {
namespace {

using testing::EngineDisk;

// The short entry of `path` in the window.
uint8_t* short_entry_of(EngineDisk& disk, const std::string& path) {
  FILOC where{};
  if (f_locate(disk.path(path).c_str(), &where) != FR_OK) return nullptr;
  DIR dj{};
  dj.obj.fs = &disk.fs();
  dj.obj.sclust = where.dir_clust;
  if (dir_sdi(&dj, where.dir_ofs) != FR_OK || move_window(&disk.fs(), dj.sect) != FR_OK) return nullptr;
  return dj.dir;
}

uint32_t first_cluster(EngineDisk& disk, const std::string& path) {
  const uint8_t* dir = short_entry_of(disk, path);
  return dir != nullptr ? ld_clust(&disk.fs(), dir) : 0;
}

// The '..' entry of a folder, in the window.
uint8_t* dotdot_of(EngineDisk& disk, const std::string& folder) {
  FATFS& fs = disk.fs();
  const uint32_t clust = first_cluster(disk, folder);
  if (clust == 0 || move_window(&fs, clst2sect(&fs, clust)) != FR_OK) return nullptr;
  return fs.win + SZDIRE;
}

// Long-name fragments in use in the folder's first cluster.
int fragments_in(EngineDisk& disk, const std::string& folder) {
  FATFS& fs = disk.fs();
  int n = 0;
  for (uint32_t s = 0; s < fs.csize; ++s) {
    if (move_window(&fs, clst2sect(&fs, first_cluster(disk, folder)) + s) != FR_OK) return -1;
    for (uint32_t ofs = 0; ofs < fs.ssize; ofs += SZDIRE) {
      const uint8_t* dir = fs.win + ofs;
      if (dir[DIR_Name] != DDEM && dir[DIR_Name] != 0 && (dir[DIR_Attr] & 0x3F) == AM_LFN) ++n;
    }
  }
  return n;
}

TEST(UncleanCloseTest, FragmentsWithoutTheirEntryGoAndEveryDotdotNamesItsParent) {
  if (!testing::have_fat_tools()) GTEST_SKIP() << "dosfstools and mtools are not installed (./setup.sh installs them)";
  kx::testing::TempDir dir;
  auto disk = EngineDisk::create(dir.file("unclean.vault"), testing::DiskSpec{8u << 20, 4096, 64});
  ASSERT_EQ(disk->format(), FR_OK);
  ASSERT_EQ(disk->mount(), FR_OK);
  for (const char* folder : {"/a", "/b", "/a/sub", "/a/sub/deeper"}) {
    ASSERT_EQ(f_mkdir(disk->path(folder).c_str()), FR_OK);
  }
  // Each name takes two fragments and a short entry.
  ASSERT_EQ(testing::write_file(disk->path("/b/kept under a long name.txt"), testing::pattern(100)), FR_OK);
  ASSERT_EQ(testing::write_file(disk->path("/b/left by a killed move.txt"), testing::pattern(100)), FR_OK);
  ASSERT_EQ(fragments_in(*disk, "/b"), 4);

  // A rename killed after its short entries: the old short entry deleted, its fragments left; the
  // moved folder's '..' still naming its old parent.
  FATFS& fs = disk->fs();
  uint8_t* gone = short_entry_of(*disk, "/b/left by a killed move.txt");
  ASSERT_NE(gone, nullptr);
  gone[DIR_Name] = DDEM;
  fs.wflag = 1;
  const uint32_t b = first_cluster(*disk, "/b");
  uint8_t* dotdot = dotdot_of(*disk, "/a/sub");
  ASSERT_NE(dotdot, nullptr);
  st_clust(&fs, dotdot, b);
  fs.wflag = 1;
  ASSERT_EQ(sync_fs(&fs), FR_OK);

  ASSERT_EQ(f_repair_unclean_close(disk->path().c_str()), FR_OK);
  EXPECT_EQ(fragments_in(*disk, "/b"), 2);
  EXPECT_EQ(testing::list_dir(disk->path("/b")), std::vector<std::string>{"kept under a long name.txt"});
  // Each folder's '..', 0 for the root.
  const std::pair<const char*, uint32_t> parents[] = {
      {"/a", 0}, {"/a/sub", first_cluster(*disk, "/a")}, {"/a/sub/deeper", first_cluster(*disk, "/a/sub")}};
  for (const auto& [folder, parent] : parents) {
    dotdot = dotdot_of(*disk, folder);
    ASSERT_NE(dotdot, nullptr);
    EXPECT_EQ(ld_clust(&fs, dotdot), parent) << folder;
  }

  disk->unmount();
  const std::string image = dir.file("unclean.img");
  ASSERT_TRUE(kx::testing::export_image(disk->test_disk(), image).ok());
  const testing::FsckFindings fsck = testing::run_fsck(image);
  EXPECT_TRUE(fsck.other.empty()) << fsck.output;
}

}  // namespace
}  // namespace kx::fat
