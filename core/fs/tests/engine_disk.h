// A test container with a block device bound to one engine drive, and the engine's volume object
// for it; plus small file helpers over the engine's calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/fat/engine.h"
#include "testing/test_container.h"

namespace kx::fat::testing {

struct DiskSpec {
  uint64_t size_bytes = 8u << 20;
  uint32_t block_size = 16384;
  uint64_t cache_blocks = 64;
};

class EngineDisk {
 public:
  // Creates the container at `path`, or opens an existing one with `options`.
  static std::unique_ptr<EngineDisk> create(const std::string& path, const DiskSpec& spec = {});
  static std::unique_ptr<EngineDisk> open(const std::string& path, const OpenOptions& options = {},
                                          uint64_t cache_blocks = 64);
  ~EngineDisk();  // unregisters the volume, releases the drive, closes the container

  // f_mkfs with a 1 MiB work buffer; without parameters, those the volume layer uses, with a
  // cluster of one device block.
  FRESULT format(const MKFS_PARM& parm);
  FRESULT format();
  FRESULT mount();  // registers the volume object and mounts it now
  void unmount();   // unregisters it

  std::string path(const std::string& p = "/") const { return prefix_ + p; }
  FATFS& fs() { return *fs_; }
  // An object identity on the volume, for the engine's internal FAT calls.
  FATOBJ object() {
    FATOBJ obj{};
    obj.fs = fs_.get();
    return obj;
  }
  uint32_t free_clusters();  // through f_getfree; 0xFFFFFFFF when that fails
  BlockDevice& device() { return disk_.device(); }
  kx::testing::TestDisk& test_disk() { return disk_; }
  uint8_t drive() const { return static_cast<uint8_t>(drive_); }

 private:
  explicit EngineDisk(kx::testing::TestDisk disk);

  kx::testing::TestDisk disk_;
  int drive_ = -1;
  std::string prefix_;
  std::unique_ptr<FATFS> fs_ = std::make_unique<FATFS>();
};

// Copies the container at `from` to `work`, mounts it and runs `change` with the failing file layer
// cutting it short after `survivors` writes to the file (with `torn`, the write it cuts is torn),
// as a process that dies there; the rest, flushed as the disk goes, is cut off as well. True when
// the cut fell inside the change: it, with what the disk flushed, had more writes than that.
bool cut_short(const std::string& from, const std::string& work, uint64_t survivors, bool torn,
               const std::function<void(EngineDisk&)>& change);

std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1);
// Creates or replaces the file with these bytes.
FRESULT write_file(const std::string& path, const std::vector<uint8_t>& data);
FRESULT read_file(const std::string& path, std::vector<uint8_t>* out);
// The long names f_readdir lists, in directory order.
std::vector<std::string> list_dir(const std::string& path);

}  // namespace kx::fat::testing
