// A volume formatted on a light test container, with file helpers over the volume's interface.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_disk.h"
#include "fs/volume/volume.h"
#include "kx.h"
#include "testing/results.h"
#include "testing/temp_dir.h"
#include "testing/test_container.h"

namespace kx::kxfs::testing {

using fat::testing::pattern;
using kx::testing::failed_with;

struct VolumeSpec {
  uint64_t size_bytes = 8u << 20;
  uint32_t block_size = 16384;
  uint64_t cache_blocks = 64;
};

class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  void TearDown() override;

  // A new container, formatted; replaces the volume and container in use.
  void make(const VolumeSpec& spec = {});
  // Takes the volume and container down and opens both again, so the volume holds only what
  // reached the container file.
  void remount(const OpenOptions& options = {}, uint64_t cache_blocks = 64);
  void unmount();
  Volume& volume() { return *volume_; }

  uint64_t open_ok(const std::string& path, int flags);
  void close_ok(uint64_t id);
  // Creates or replaces the file with these bytes.
  void put(const std::string& path, const std::vector<uint8_t>& data);
  // The whole file.
  std::vector<uint8_t> get(const std::string& path);
  std::vector<uint8_t> read_at(uint64_t id, uint64_t offset, size_t n);
  void write_at(uint64_t id, uint64_t offset, const std::vector<uint8_t>& data);
  // The names a listing gives, in directory order.
  std::vector<std::string> names(const std::string& path);
  bool exists(const std::string& path) { return volume_->stat(path).ok(); }

  kx::testing::TempDir dir_;
  std::string path_;
  kx::testing::TestDisk disk_;
  std::unique_ptr<Volume> volume_;  // after disk_: destroyed first

 private:
  int containers_ = 0;
};

constexpr int kRead = KX_FS_O_READ;
constexpr int kReadWrite = KX_FS_O_READ | KX_FS_O_WRITE;
constexpr int kCreate = KX_FS_O_READ | KX_FS_O_WRITE | KX_FS_O_CREATE;

}  // namespace kx::kxfs::testing
