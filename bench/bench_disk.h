// The disk the file-system benchmarks run on: a light container of 64 MiB in 16 KiB blocks with
// a block device that caches all of them, in a temporary folder of its own.
#pragma once

#include <memory>

#include "testing/temp_dir.h"
#include "testing/test_container.h"

namespace kx::bench {

class BenchDisk {
 public:
  BenchDisk() {
    auto disk = testing::TestDisk::create(dir_.file("bench.vault"), testing::light_create_params(64u << 20, 16384), 4096);
    if (disk.ok()) disk_ = std::make_unique<testing::TestDisk>(std::move(disk).value());
  }
  ~BenchDisk() {
    if (disk_) disk_->close();
  }
  BenchDisk(const BenchDisk&) = delete;
  BenchDisk& operator=(const BenchDisk&) = delete;

  bool ok() const { return disk_ != nullptr; }
  BlockDevice& device() { return disk_->device(); }

 private:
  testing::TempDir dir_;
  std::unique_ptr<testing::TestDisk> disk_;
};

}  // namespace kx::bench
