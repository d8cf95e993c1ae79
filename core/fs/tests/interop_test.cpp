// The engine against independent FAT implementations: it mounts and changes volumes that
// dosfstools and mtools made, and they check and read volumes that it made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine_disk.h"
#include "testing/fat_tools.h"
#include "testing/block_image.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace kx::fat {
namespace {

using testing::DiskSpec;
using testing::EngineDisk;
using testing::pattern;
using testing::quoted;
using testing::run_tool;

using testing::Tree;

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_fat_tools()) GTEST_SKIP() << "dosfstools and mtools are not installed (./setup.sh installs them)";
  }

  std::string image() const { return dir_.file("volume.img"); }

  // An ASSERT inside a helper returns only from the helper, so a failed command marks the test
  // failed while the calling body goes on; the command and its output show why it failed.
  void run_ok(const std::string& command) {
    const testing::ToolRun run = run_tool(command);
    ASSERT_EQ(run.status, 0) << command << "\n" << run.output;
  }

  // Both checks read image(), so the engine's volume must be unmounted and exported there before
  // either is called.
  void expect_clean_fsck() { EXPECT_TRUE(testing::fsck_finds_nothing(image())); }
  void expect_tools_read(const Tree& tree) { EXPECT_TRUE(testing::tools_read(image(), tree, dir_.path())); }

  // Every file reads back byte for byte through the engine.
  void expect_engine_reads(EngineDisk& disk, const Tree& tree) {
    // The ASSERT on the read leaves the helper at the first file that cannot be opened; the EXPECT
    // on the bytes reports every mismatch.
    for (const auto& [path, data] : tree) {
      std::vector<uint8_t> back;
      ASSERT_EQ(testing::read_file(disk.path(path), &back), FR_OK) << path;
      EXPECT_EQ(back, data) << path;
    }
  }

  kx::testing::TempDir dir_;
};

// A volume the tools make: its FAT width, passed to mkfs.fat -F, and its size in KiB, the block
// count that mkfs.fat takes as its last argument.
struct ToolVolume {
  const char* name;
  int fat_bits;
  uint32_t kib;
};
void PrintTo(const ToolVolume& c, std::ostream* os) { *os << c.name; }

class ToolVolumeTest : public InteropTest, public ::testing::WithParamInterface<ToolVolume> {};

// Cluster counts stay clear of 4085 and 65525, where the tools draw the type line one lower.
INSTANTIATE_TEST_SUITE_P(Types, ToolVolumeTest,
                         ::testing::Values(ToolVolume{"FAT12", 12, 8192}, ToolVolume{"FAT16", 16, 65536},
                                           ToolVolume{"FAT32", 32, 307200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ToolVolumeTest, EngineMountsResolvesAndChangesWhatTheToolsMade) {
  const ToolVolume& v = GetParam();
  // -C creates the image, and -S 4096 with -s 1 give 4 KiB clusters. So 8192 KiB is at most 2048
  // clusters, below 4085; 65536 KiB is at most 16384, between the lines; and 307200 KiB is at most
  // 76800, above 65525.
  run_ok("mkfs.fat -C -S 4096 -s 1 -F " + std::to_string(v.fat_bits) + " -n TOOLS " + quoted(image()) + " " +
         std::to_string(v.kib));
  // Parents are listed before their children, and the folders must exist before mcopy puts files
  // into them.
  run_ok("mmd -i " + quoted(image()) + " ::/docs ::/docs/Nested ::/docs/Nested/deep");
  Tree tree = {
      {"/hello.txt", pattern(11, 1)},
      {"/README.TXT", pattern(600, 2)},
      {"/Long File Name With Spaces.dat", pattern(100000, 3)},
      {"/docs/R\xC3\xA9sum\xC3\xA9 \xC3\xBCnicode.txt", pattern(5000, 4)},
      {"/docs/Nested/deep/multi cluster.bin", pattern(300000, 5)},
      {"/docs/lower.txt", pattern(0, 6)},
  };
  int i = 0;
  for (const auto& [path, data] : tree) {
    // Each file goes through its own numbered host file, from which mcopy copies it into the
    // image.
    const std::string host = dir_.file("in" + std::to_string(i++));
    kx::testing::write_file_bytes(host, data);
    run_ok("mcopy -i " + quoted(image()) + " " + quoted(host) + " " + quoted("::" + path));
  }

  // The engine's container is as large in bytes as the tool image (kib * 1024), so the imported
  // volume fits it.
  auto disk = EngineDisk::create(dir_.file("tools.vault"), DiskSpec{uint64_t{v.kib} * 1024, 16384, 64});
  ASSERT_TRUE(kx::testing::import_image(image(), disk->test_disk()).ok());
  ASSERT_EQ(disk->mount(), FR_OK);
  EXPECT_EQ(disk->fs().fs_type, v.fat_bits == 12 ? FS_FAT12 : v.fat_bits == 16 ? FS_FAT16 : FS_FAT32);
  expect_engine_reads(*disk, tree);
  using Names = std::vector<std::string>;
  // Listing order follows the folder's entry slots, so both sides are sorted before comparing.
  auto sorted = [](Names n) {
    std::sort(n.begin(), n.end());
    return n;
  };
  EXPECT_EQ(sorted(testing::list_dir(disk->path("/"))),
            sorted({"hello.txt", "README.TXT", "Long File Name With Spaces.dat", "docs"}));
  EXPECT_EQ(sorted(testing::list_dir(disk->path("/docs"))),
            sorted({"R\xC3\xA9sum\xC3\xA9 \xC3\xBCnicode.txt", "Nested", "lower.txt"}));
  // Long names match without regard to case.
  std::vector<uint8_t> back;
  // The path differs from the stored names in case in every part, yet the open must find the file.
  ASSERT_EQ(testing::read_file(disk->path("/DOCS/nested/DEEP/Multi Cluster.BIN"), &back), FR_OK);

  // Changes by the engine, checked by the tools.
  ASSERT_EQ(f_unlink(disk->path("/hello.txt").c_str()), FR_OK);
  // The tree is kept as the expected state that the tools are checked against at the end.
  tree.erase("/hello.txt");
  ASSERT_EQ(f_mkdir(disk->path("/Made by the engine").c_str()), FR_OK);
  ASSERT_EQ(testing::write_file(disk->path("/Made by the engine/new \xE2\x82\xAC file.bin"), pattern(70000, 7)),
            FR_OK);
  tree["/Made by the engine/new \xE2\x82\xAC file.bin"] = pattern(70000, 7);
  // The new path has no drive prefix, and the rename stays on the volume of the old path.
  ASSERT_EQ(f_rename(disk->path("/docs/Nested").c_str(), "/Made by the engine/Moved"), FR_OK);
  // Moving the folder moves its whole subtree; the tree records files only, so only the one file
  // under it is moved here.
  tree["/Made by the engine/Moved/deep/multi cluster.bin"] = tree["/docs/Nested/deep/multi cluster.bin"];
  tree.erase("/docs/Nested/deep/multi cluster.bin");
  // Unmount comes before the export, so the image holds what the engine wrote out at its end.
  disk->unmount();
  ASSERT_TRUE(kx::testing::export_image(disk->test_disk(), image()).ok());
  expect_clean_fsck();
  expect_tools_read(tree);
}

// A volume the engine formats: its size in bytes, the device block size and the FAT type it must
// come out as.
struct EngineVolume {
  const char* name;
  uint64_t size;
  uint32_t block;
  uint8_t fs_type;
};
void PrintTo(const EngineVolume& c, std::ostream* os) { *os << c.name; }

class EngineVolumeTest : public InteropTest, public ::testing::WithParamInterface<EngineVolume> {};

INSTANTIATE_TEST_SUITE_P(Sizes, EngineVolumeTest,
                         ::testing::Values(EngineVolume{"FAT12_8MiB", 8u << 20, 65536, FS_FAT12},
                                           EngineVolume{"FAT16_1GiB", 1u << 30, 65536, FS_FAT16},
                                           EngineVolume{"Default_1GiB_16KiB", 1u << 30, 16384, FS_FAT16},
                                           EngineVolume{"FAT32_16GiB", uint64_t{16} << 30, 65536, FS_FAT32}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(EngineVolumeTest, ToolsFindEngineVolumesCleanAndReadEveryFile) {
  const EngineVolume& v = GetParam();
  auto disk = EngineDisk::create(dir_.file("engine.vault"), DiskSpec{v.size, v.block, 256});
  // The volume layer's first cluster sizes: the device block, then twice it.
  FRESULT res = disk->format();
  // If the default format gives up with FR_MKFS_ABORTED, a second try uses any FAT type with no
  // partition table, one FAT, 512 root entries and a cluster of twice the device block.
  if (res == FR_MKFS_ABORTED) res = disk->format(MKFS_PARM{FM_ANY | FM_SFD, 1, 0, 512, 2 * v.block});
  ASSERT_EQ(res, FR_OK);
  ASSERT_EQ(disk->mount(), FR_OK);
  EXPECT_EQ(disk->fs().fs_type, v.fs_type);
  // FAT keeps labels in upper case, so the tools later list this one as "VAULT 1".
  ASSERT_EQ(f_setlabel(disk->path("Vault 1").c_str()), FR_OK);

  Tree tree;
  // Cluster bytes from sectors per cluster at 4096-byte sectors: with 16 KiB clusters the sizes
  // below include 16383, 16384, 16385 and 49169.
  const uint32_t cluster = uint32_t{disk->fs().csize} * 4096;
  const uint32_t sizes[] = {0, 1, 4095, 4096, 4097, cluster - 1, cluster, cluster + 1, 3 * cluster + 17};
  for (uint32_t i = 0; i < std::size(sizes); ++i) {
    tree["/sizes/file " + std::to_string(sizes[i]) + ".bin"] = pattern(sizes[i], i + 1);
  }
  tree["/a/b/c/deeply nested file with a long name.txt"] = pattern(12345, 20);
  tree["/a/\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE4\xBB\xB6.txt"] = pattern(777, 21);  // 中文文件
  tree["/a/Caf\xC3\xA9 cr\xC3\xA8me.TXT"] = pattern(888, 22);
  tree["/readme.txt"] = pattern(99, 23);
  tree["/UPPER.TXT"] = pattern(98, 24);
  // The folders must exist before write_file puts files into them; "/to delete" is made only to be
  // removed again.
  for (const char* folder : {"/sizes", "/a", "/a/b", "/a/b/c", "/to delete", "/to delete/inner"}) {
    ASSERT_EQ(f_mkdir(disk->path(folder).c_str()), FR_OK) << folder;
  }
  for (const auto& [path, data] : tree) ASSERT_EQ(testing::write_file(disk->path(path), data), FR_OK) << path;
  ASSERT_EQ(testing::write_file(disk->path("/to delete/inner/gone.bin"), pattern(50000, 30)), FR_OK);

  // Renames within and across folders, a folder moved, deletions.
  ASSERT_EQ(f_rename(disk->path("/readme.txt").c_str(), "/Renamed Readme.txt"), FR_OK);
  tree["/Renamed Readme.txt"] = tree["/readme.txt"];
  tree.erase("/readme.txt");
  // The folder is moved across parents; fsck.fat then checks the moved folder's link to its new
  // parent.
  ASSERT_EQ(f_rename(disk->path("/a/b/c").c_str(), "/sizes/c moved"), FR_OK);
  tree["/sizes/c moved/deeply nested file with a long name.txt"] = tree["/a/b/c/deeply nested file with a long name.txt"];
  tree.erase("/a/b/c/deeply nested file with a long name.txt");
  // Removal goes innermost first, because a folder that still holds entries cannot be removed.
  ASSERT_EQ(f_unlink(disk->path("/to delete/inner/gone.bin").c_str()), FR_OK);
  ASSERT_EQ(f_unlink(disk->path("/to delete/inner").c_str()), FR_OK);
  ASSERT_EQ(f_unlink(disk->path("/to delete").c_str()), FR_OK);
  ASSERT_EQ(f_unlink(disk->path("/UPPER.TXT").c_str()), FR_OK);
  tree.erase("/UPPER.TXT");

  expect_engine_reads(*disk, tree);
  disk->unmount();
  ASSERT_TRUE(kx::testing::export_image(disk->test_disk(), image()).ok());
  expect_clean_fsck();
  expect_tools_read(tree);
  // The -/ flag lists the image recursively, and the listing's header shows the volume label.
  const testing::ToolRun listing = run_tool("mdir -/ -i " + quoted(image()) + " ::/");
  EXPECT_NE(listing.output.find("VAULT 1"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("c moved"), std::string::npos) << listing.output;
  EXPECT_EQ(listing.output.find("to delete"), std::string::npos) << listing.output;
}

TEST_F(InteropTest, FreedClustersNeverShowInANewFile) {
  // Clusters of 4 KiB on 16 KiB blocks, and two files written in turns: each freed cluster is a
  // run of its own, too small to release a device block, so its old data stays on the device.
  auto disk = EngineDisk::create(dir_.file("reuse.vault"), DiskSpec{8u << 20, 16384, 64});
  // A 4096-byte cluster size forces 4 KiB clusters on 16 KiB device blocks, as the comment above
  // needs.
  ASSERT_EQ(disk->format(MKFS_PARM{FM_ANY | FM_SFD, 1, 0, 512, 4096}), FR_OK);
  ASSERT_EQ(disk->mount(), FR_OK);
  auto secret = std::make_unique<FIL>(), other = std::make_unique<FIL>();
  ASSERT_EQ(f_open(secret.get(), disk->path("/secret.bin").c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK);
  ASSERT_EQ(f_open(other.get(), disk->path("/other.bin").c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK);
  const std::vector<uint8_t> chunk(4096, 0x5A);
  uint32_t n = 0;
  // 256 rounds of 4096 bytes make each file 1 MiB. Writing in turns alternates the two files'
  // clusters, so each freed cluster of secret.bin stands alone between clusters of other.bin.
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(f_write(secret.get(), chunk.data(), 4096, &n), FR_OK);
    ASSERT_EQ(f_write(other.get(), chunk.data(), 4096, &n), FR_OK);
  }
  ASSERT_EQ(f_close(secret.get()), FR_OK);
  ASSERT_EQ(f_close(other.get()), FR_OK);

  // Overwritten, the file takes its freed clusters again: by a seek past its end, and by writes
  // that end inside a sector.
  auto fil = std::make_unique<FIL>();
  // CREATE_ALWAYS cuts secret.bin to zero length, which frees all 256 of its clusters for reuse.
  ASSERT_EQ(f_open(fil.get(), disk->path("/secret.bin").c_str(), FA_WRITE | FA_READ | FA_CREATE_ALWAYS), FR_OK);
  ASSERT_EQ(f_write(fil.get(), "head", 4, &n), FR_OK);
  // The seek goes past the end to 1048586; the gap between "head" and that point must read as
  // zeros, not as the old 0x5A.
  ASSERT_EQ(f_lseek(fil.get(), (1u << 20) + 10), FR_OK);
  ASSERT_EQ(f_write(fil.get(), "tail", 4, &n), FR_OK);
  ASSERT_EQ(f_close(fil.get()), FR_OK);

  // 1048590 bytes: "head" at 0, zeros, then "tail" ending at the new file size of 1048590.
  std::vector<uint8_t> expected((1u << 20) + 14, 0);
  std::copy_n("head", 4, expected.begin());
  std::copy_n("tail", 4, expected.end() - 4);
  std::vector<uint8_t> back;
  ASSERT_EQ(testing::read_file(disk->path("/secret.bin"), &back), FR_OK);
  EXPECT_EQ(back, expected);
  disk->unmount();
  ASSERT_TRUE(kx::testing::export_image(disk->test_disk(), image()).ok());
  expect_clean_fsck();
  // other.bin must be untouched: 1 MiB of 0x5A.
  expect_tools_read({{"/secret.bin", expected}, {"/other.bin", std::vector<uint8_t>(1u << 20, 0x5A)}});
}

}  // namespace
}  // namespace kx::fat
