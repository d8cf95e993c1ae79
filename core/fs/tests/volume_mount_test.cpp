// Mounting and formatting: cluster sizes, slots, read-only containers, and what a volume leaves
// on the device when it goes.
#include <gtest/gtest.h>

#include "volume_fixture.h"

namespace kx::kxfs::testing {
namespace {

TEST_F(VolumeTest, ClusterIsOneDeviceBlockWhenItFits) {
  struct Case {
    VolumeSpec spec;
    uint32_t cluster_bytes;
    uint32_t fat_bits;
  } cases[] = {
      {{8u << 20, 16384}, 16384, 12},
      {{64u << 20, 65536}, 65536, 12},
      // 16 clusters of a block, two or four blocks do not fit in 512 KiB; half a block does not
      // either, a quarter does.
      {{512u << 10, 65536}, 16384, 12},
      // No candidate lies in 4096 to 131072: the engine chooses.
      {{8u << 20, 1u << 20}, 4096, 12},
  };
  for (const Case& c : cases) {
    make(c.spec);
    auto stats = volume().statfs();
    ASSERT_TRUE(stats.ok()) << stats.error().message;
    EXPECT_EQ(stats.value().cluster_bytes, c.cluster_bytes) << c.spec.block_size;
    EXPECT_EQ(stats.value().fat_bits, c.fat_bits) << c.spec.block_size;
    EXPECT_EQ(stats.value().free_bytes, stats.value().total_bytes) << c.spec.block_size;
  }
}

TEST_F(VolumeTest, FilesOutliveTheVolumeAndMountAgain) {
  put("/a.txt", pattern(100000, 1));
  ASSERT_TRUE(volume().mkdir("/docs").ok());
  // Still open when the volume goes: the destructor closes it, so its data is kept.
  const uint64_t id = open_ok("/docs/open.bin", kCreate);
  write_at(id, 0, pattern(5000, 2));
  remount();
  EXPECT_EQ(get("/a.txt"), pattern(100000, 1));
  EXPECT_EQ(get("/docs/open.bin"), pattern(5000, 2));
}

TEST_F(VolumeTest, RegionWithoutAVolumeDoesNotMountAndFreesItsSlot) {
  unmount();
  auto disk = kx::testing::TestDisk::create(dir_.file("blank.vault"), kx::testing::light_create_params(8u << 20));
  ASSERT_TRUE(disk.ok());
  // Every slot is tried and given back: more failures than slots, then a format on the same
  // device takes one.
  for (int i = 0; i < 9; ++i) {
    EXPECT_TRUE(failed_with(Volume::mount(disk.value().device()), Status::Corrupted,
                            "mount: no FAT filesystem found"));
  }
  auto volume = Volume::format(disk.value().device(), "");
  ASSERT_TRUE(volume.ok()) << volume.error().message;
  EXPECT_TRUE(volume.value()->mkdir("/x").ok());
}

TEST_F(VolumeTest, NineVolumesAtOnceTheNinthFails) {
  std::vector<kx::testing::TestDisk> disks;
  std::vector<std::unique_ptr<Volume>> volumes;
  for (int i = 0; i < 8; ++i) {  // the fixture's volume holds one slot already
    auto disk = kx::testing::TestDisk::create(dir_.file("v" + std::to_string(i)), kx::testing::light_create_params(1u << 20));
    ASSERT_TRUE(disk.ok()) << disk.error().message;
    disks.push_back(std::move(disk).value());
  }
  for (int i = 0; i < 7; ++i) {
    auto volume = Volume::format(disks[i].device(), "");
    ASSERT_TRUE(volume.ok()) << volume.error().message;
    volumes.push_back(std::move(volume).value());
  }
  EXPECT_TRUE(failed_with(Volume::format(disks[7].device(), ""), Status::TooManyOpen, "all FAT volume slots in use"));
  volumes[3].reset();
  auto volume = Volume::format(disks[7].device(), "");
  ASSERT_TRUE(volume.ok()) << volume.error().message;
  // Each volume works on its own device.
  put("/fixture.txt", pattern(10, 1));
  ASSERT_TRUE(volume.value()->mkdir("/eighth").ok());
  EXPECT_FALSE(volume.value()->stat("/fixture.txt").ok());
  EXPECT_FALSE(volume_->stat("/eighth").ok());
  volumes.clear();
  volume.value().reset();
  for (auto& disk : disks) disk.close();
}

TEST_F(VolumeTest, ReadOnlyContainerReadsButRefusesChanges) {
  put("/a.txt", pattern(3000, 1));
  OpenOptions read_only;
  read_only.read_only = true;
  remount(read_only);
  EXPECT_TRUE(failed_with(Volume::format(disk_.device(), "X"), Status::ReadOnly, "cannot format a read-only device"));
  for (int flags : {int{KX_FS_O_WRITE}, kCreate, testing::kReadWrite}) {
    EXPECT_TRUE(failed_with(volume().open("/a.txt", flags), Status::ReadOnly, "open: read-only volume")) << flags;
  }
  EXPECT_EQ(get("/a.txt"), pattern(3000, 1));
  EXPECT_TRUE(failed_with(volume().mkdir("/d"), Status::ReadOnly, "mkdir: write protected"));
  EXPECT_TRUE(volume().sync().ok());
}

TEST_F(VolumeTest, LabelsAreCheckedBeforeTheDeviceIsTouched) {
  unmount();
  auto disk = kx::testing::TestDisk::create(dir_.file("label.vault"), kx::testing::light_create_params(1u << 20));
  ASSERT_TRUE(disk.ok());
  // The engine would end the label at the control byte and store "CORB".
  EXPECT_TRUE(failed_with(Volume::format(disk.value().device(), "CORB\x01" "ALANT"), Status::InvalidName,
                          "set label: invalid name"));
  EXPECT_TRUE(failed_with(Volume::mount(disk.value().device()), Status::Corrupted, "mount: no FAT filesystem found"))
      << "nothing was formatted";
  EXPECT_TRUE(failed_with(Volume::format(disk.value().device(), "a.b"), Status::InvalidName, "set label: invalid name"));
  auto volume = Volume::format(disk.value().device(), "Vault 1");
  EXPECT_TRUE(volume.ok()) << volume.error().message;
}

}  // namespace
}  // namespace kx::kxfs::testing
