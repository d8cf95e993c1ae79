// What the volume writes, checked by independent FAT tools: after a mixed workload the dumped
// image passes fsck.fat and mcopy reads every file back.
#include <gtest/gtest.h>

#include "testing/fat_tools.h"
#include "testing/block_image.h"
#include "volume_fixture.h"

namespace kx::kxfs::testing {
namespace {

using fat::testing::Tree;

TEST_F(VolumeTest, IndependentToolsAcceptAMixedWorkload) {
  if (!fat::testing::have_fat_tools()) GTEST_SKIP() << "dosfstools and mtools are not installed (./setup.sh installs them)";
  make(VolumeSpec{64u << 20, 16384});
  Tree tree;
  auto keep = [&](const std::string& path, std::vector<uint8_t> data) {
    put(path, data);
    tree[path] = std::move(data);
  };
  ASSERT_TRUE(volume().mkdir("/docs").ok());
  ASSERT_TRUE(volume().mkdir("/docs/Nested").ok());
  ASSERT_TRUE(volume().mkdir("/tmp").ok());
  keep("/readme.txt", pattern(11, 1));
  keep("/Long File Name With Spaces.dat", pattern(300000, 2));
  keep("/docs/R\xC3\xA9sum\xC3\xA9 \xC3\xBCnicode.txt", pattern(5000, 3));
  keep("/docs/empty", {});
  for (int i = 0; i < 30; ++i) put("/tmp/scratch" + std::to_string(i) + ".bin", pattern(20000 + i, 4));

  // A file grown with a gap, cut back, written in the middle.
  const uint64_t id = open_ok("/docs/Nested/grown.bin", kCreate);
  write_at(id, 100000, pattern(1000, 5));
  ASSERT_TRUE(volume().truncate(id, 70000).ok());
  write_at(id, 30000, pattern(100, 6));
  std::vector<uint8_t> grown(70000, 0);
  std::copy_n(pattern(100, 6).begin(), 100, grown.begin() + 30000);
  // Still open while its folder moves.
  ASSERT_TRUE(volume().rename("/docs/Nested", "/moved").ok());
  const std::vector<uint8_t> tail = pattern(7, 7);
  write_at(id, 70000, tail);
  grown.insert(grown.end(), tail.begin(), tail.end());
  close_ok(id);
  tree["/moved/grown.bin"] = grown;

  // Removals and replacements free clusters in the middle of the volume; new files reuse them.
  for (int i = 0; i < 30; i += 2) ASSERT_TRUE(volume().unlink("/tmp/scratch" + std::to_string(i) + ".bin").ok());
  keep("/tmp/reuse.bin", pattern(250000, 8));
  put("/replaced.txt", pattern(50, 9));
  ASSERT_TRUE(volume().rename("/readme.txt", "/replaced.txt").ok());
  tree["/replaced.txt"] = tree["/readme.txt"];
  tree.erase("/readme.txt");
  ASSERT_TRUE(volume().rename("/Long File Name With Spaces.dat", "/LONG FILE NAME WITH SPACES.DAT").ok());
  tree["/LONG FILE NAME WITH SPACES.DAT"] = tree["/Long File Name With Spaces.dat"];
  tree.erase("/Long File Name With Spaces.dat");
  for (int i = 1; i < 30; i += 2) tree["/tmp/scratch" + std::to_string(i) + ".bin"] = pattern(20000 + i, 4);
  ASSERT_TRUE(volume().set_read_only("/tmp/reuse.bin", true).ok());
  ASSERT_TRUE(volume().set_mtime("/replaced.txt", 1700000000).ok());

  const std::string image = dir_.file("volume.img");
  volume_.reset();
  ASSERT_TRUE(kx::testing::export_image(disk_, image).ok());
  EXPECT_TRUE(fat::testing::fsck_finds_nothing(image));
  EXPECT_TRUE(fat::testing::tools_read(image, tree, dir_.path()));
  const fat::testing::ToolRun listing = fat::testing::run_tool("mdir -/ -i " + fat::testing::quoted(image) + " ::/");
  EXPECT_NE(listing.output.find("TEST"), std::string::npos) << listing.output;
}

}  // namespace
}  // namespace kx::kxfs::testing
