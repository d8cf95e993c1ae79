/*
 * Builds each test's container and formatted volume, takes them down and reopens them, and wraps
 * the volume's calls in helpers that record gtest failures instead of returning errors. Both make
 * and remount call unmount first, so the fixture holds at most one volume and one container at a
 * time. The volume is always reset before the container closes, so whatever the volume writes as
 * it goes still reaches the container file. remount reopens path_, the file the latest make
 * created, so it sees only what reached that file.
 */
#include "volume_fixture.h"

#include "platform/file_faults.h"

namespace kx::kxfs::testing {

void VolumeTest::TearDown() {
  // Faults are cleared before unmount so a fault a test left armed cannot hit the writes the
  // volume makes as it is destroyed.
  platform::clear_file_faults();
  unmount();
}

void VolumeTest::make(const VolumeSpec& spec) {
  unmount();
  // The counter gives every make a new file, such as volume0.vault and then volume1.vault, so a
  // new container never reopens an old one.
  path_ = dir_.file("volume" + std::to_string(containers_++) + ".vault");
  auto disk = kx::testing::TestDisk::create(
      path_, kx::testing::light_create_params(spec.size_bytes, spec.block_size), spec.cache_blocks);
  ASSERT_TRUE(disk.ok()) << disk.error().message;
  disk_ = std::move(disk).value();
  auto volume = Volume::format(disk_.device(), "TEST");
  ASSERT_TRUE(volume.ok()) << volume.error().message;
  volume_ = std::move(volume).value();
}

void VolumeTest::remount(const OpenOptions& options, uint64_t cache_blocks) {
  unmount();
  auto disk = kx::testing::TestDisk::open(path_, options, cache_blocks);
  ASSERT_TRUE(disk.ok()) << disk.error().message;
  disk_ = std::move(disk).value();
  auto volume = Volume::mount(disk_.device());
  ASSERT_TRUE(volume.ok()) << volume.error().message;
  volume_ = std::move(volume).value();
}

void VolumeTest::unmount() {
  volume_.reset();
  disk_.close();
}

uint64_t VolumeTest::open_ok(const std::string& path, int flags) {
  auto id = volume_->open(path, flags);
  EXPECT_TRUE(id.ok()) << path << ": " << id.error().message;
  // A failed open returns 0; the shown tests get 1 as the first id and never see ids reused, so 0
  // is not a real id.
  return id.ok() ? id.value() : 0;
}

void VolumeTest::close_ok(uint64_t id) {
  auto r = volume_->close(id);
  EXPECT_TRUE(r.ok()) << r.error().message;
}

void VolumeTest::put(const std::string& path, const std::vector<uint8_t>& data) {
  const uint64_t id = open_ok(path, kCreate | KX_FS_O_TRUNCATE);
  write_at(id, 0, data);
  close_ok(id);
}

std::vector<uint8_t> VolumeTest::get(const std::string& path) {
  auto st = volume_->stat(path);
  EXPECT_TRUE(st.ok()) << path << ": " << st.error().message;
  if (!st.ok()) return {};
  const uint64_t id = open_ok(path, kRead);
  // The size from stat bounds the read; read_at shrinks the result if fewer bytes come back.
  std::vector<uint8_t> data = read_at(id, 0, st.value().size);
  close_ok(id);
  return data;
}

std::vector<uint8_t> VolumeTest::read_at(uint64_t id, uint64_t offset, size_t n) {
  std::vector<uint8_t> out(n);
  auto got = volume_->read(id, offset, out);
  EXPECT_TRUE(got.ok()) << got.error().message;
  // Trimmed to the count the read reports: 100 bytes asked at offset 90 of a 120-byte file leave
  // 30.
  out.resize(got.ok() ? got.value() : 0);
  return out;
}

void VolumeTest::write_at(uint64_t id, uint64_t offset, const std::vector<uint8_t>& data) {
  auto done = volume_->write(id, offset, data);
  // ASSERT_TRUE returns only from this helper, so the calling test keeps running after a failed
  // write.
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_EQ(done.value(), data.size());
}

std::vector<std::string> VolumeTest::names(const std::string& path) {
  std::vector<std::string> out;
  auto list = volume_->readdir(path);
  EXPECT_TRUE(list.ok()) << path << ": " << list.error().message;
  if (list.ok()) {
    for (const DirEntry& e : list.value()) out.push_back(e.name);
  }
  return out;
}

}  // namespace kx::kxfs::testing
