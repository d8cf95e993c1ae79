// FAT volumes from anywhere: a volume of arbitrary bytes in a container's data region mounts or is
// refused, and walking it (every folder, the stat of every entry, the start of every file), then
// writing, renaming and deleting a few, ends in results and errors, never a crash or a hang: bad
// boot sectors, directories and chains that loop or point beyond the volume included. What the
// changes left behind mounts and walks again.
//
// Input (fat_input.h): a sparse image of the data region.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "block/block_device.h"
#include "fat_input.h"
#include "fs/fat/engine.h"
#include "fs/fat/port.h"
#include "fuzz_support.h"
#include "testing/test_container.h"

namespace {

using namespace kx;
using namespace kx::fat;
using namespace kx::fuzz::fat_input;

// The walk's own bounds: a directory that contains its ancestor is an endless tree to a walker
// that follows every name, and a file's chain may loop up to 4 GiB of reading.
constexpr int kMaxDepth = 6;
constexpr int kMaxEntries = 400;
constexpr uint32_t kMaxReadPerFile = 16384;
constexpr uint32_t kMaxReadTotal = 128 * 1024;

// One container with a block device on a FAT drive for the whole run.
struct Drive {
  testing::TestDisk disk;
  std::string root;  // "<drive>:/"
};

Drive& drive() {
  static Drive* d = [] {
    auto disk = testing::TestDisk::create(fuzz::scratch_path("fat.vault"),
                                          testing::light_create_params(kRegionBytes, kBlockSize), 16);
    FUZZ_CHECK(disk.ok());
    auto* made = new Drive{std::move(disk).value(), {}};
    auto slot = acquire_fat_slot(&made->disk.device());
    FUZZ_CHECK(slot.ok());
    made->root = std::to_string(slot.value()) + ":/";
    return made;
  }();
  return *d;
}

// The data region holds exactly the input's runs; everything else reads as zeros.
void load_image(BlockDevice& device, ByteView input) {
  FUZZ_CHECK(device.trim(0, device.data_blocks()).ok());
  const uint64_t capacity = uint64_t{device.block_size()} * device.data_blocks();
  fuzz::fat_input::for_each_run(input, [&](uint64_t offset, ByteView bytes) {
    if (offset + bytes.size() <= capacity) FUZZ_CHECK(device.write(offset, bytes).ok());
  });
}

struct Walk {
  int entries_left = kMaxEntries;
  uint32_t read_left = kMaxReadTotal;
  std::vector<std::string> files, dirs;
};

void read_start(const std::string& path, Walk& walk) {
  auto file = std::make_unique<FIL>();
  if (f_open(file.get(), path.c_str(), FA_READ) != FR_OK) return;
  std::vector<uint8_t> buffer(4096);
  uint32_t budget = std::min(kMaxReadPerFile, walk.read_left);
  uint32_t got = 0;
  while (budget > 0 && f_read(file.get(), buffer.data(), std::min<uint32_t>(budget, 4096), &got) == FR_OK && got > 0) {
    budget -= got;
    walk.read_left -= got;
  }
  (void)f_close(file.get());
}

void walk_dir(const std::string& path, int depth, Walk& walk) {
  auto dir = std::make_unique<DIR>();
  if (f_opendir(dir.get(), path.c_str()) != FR_OK) return;
  auto info = std::make_unique<FILINFO>();
  std::vector<std::string> subdirs;
  while (walk.entries_left > 0 && f_readdir(dir.get(), info.get()) == FR_OK && info->fname[0] != 0) {
    --walk.entries_left;
    std::string name = info->fname;
    if (name == "." || name == "..") continue;
    std::string child = path + (path.back() == '/' ? "" : "/") + name;
    auto stat = std::make_unique<FILINFO>();
    (void)f_stat(child.c_str(), stat.get());
    if (info->fattrib & AM_DIR) {
      subdirs.push_back(child);
      walk.dirs.push_back(child);
    } else {
      walk.files.push_back(child);
      read_start(child, walk);
    }
  }
  (void)f_closedir(dir.get());
  if (depth < kMaxDepth)
    for (const std::string& sub : subdirs) walk_dir(sub, depth + 1, walk);
}

void write_new(const std::string& path, uint8_t mode, size_t bytes, uint32_t seek = 0) {
  auto file = std::make_unique<FIL>();
  if (f_open(file.get(), path.c_str(), mode) != FR_OK) return;
  if (seek != 0) (void)f_lseek(file.get(), seek);
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
  uint32_t written = 0;
  (void)f_write(file.get(), data.data(), static_cast<uint32_t>(data.size()), &written);
  (void)f_close(file.get());
}

// A few changes of each kind, on what the walk found and on new names.
void change_some(const std::string& root, const Walk& walk) {
  write_new(root + "fuzz.new", FA_WRITE | FA_CREATE_ALWAYS, 10000);
  write_new(root + "fuzz.new", FA_READ | FA_WRITE | FA_OPEN_EXISTING, 100, 20000);  // a gap filled by writing
  (void)f_mkdir((root + "fuzz.dir").c_str());
  if (!walk.files.empty()) {
    write_new(walk.files.front(), FA_WRITE | FA_OPEN_APPEND, 5000);
    (void)f_rename(walk.files.front().c_str(), (root + "renamed.fz").c_str());
  }
  if (walk.files.size() > 1) (void)f_unlink(walk.files[1].c_str());
  if (!walk.dirs.empty()) {
    (void)f_mkdir((walk.dirs.front() + "/fuzz.sub").c_str());
    (void)f_rename((root + "fuzz.dir").c_str(), (walk.dirs.front() + "/moved.dir").c_str());
    (void)f_unlink(walk.dirs.back().c_str());  // refused unless empty
  }
  auto file = std::make_unique<FIL>();
  if (f_open(file.get(), (root + "fuzz.new").c_str(), FA_READ | FA_WRITE) == FR_OK) {
    (void)f_lseek(file.get(), 3000);
    (void)f_truncate(file.get());
    (void)f_close(file.get());
  }
  uint32_t free_clusters = 0;
  FATFS* fs = nullptr;
  (void)f_getfree(root.c_str(), &free_clusters, &fs);
  (void)f_setlabel((root.substr(0, root.size() - 1) + "FUZZ").c_str());
}

// Mounts, walks, changes a few things when asked and unmounts; true when the volume mounted.
bool mount_and_walk(const std::string& root, bool change) {
  auto fs = std::make_unique<FATFS>();
  const bool mounted = f_mount(fs.get(), root.c_str(), 1) == FR_OK;
  if (mounted) {
    Walk walk;
    walk_dir(root, 0, walk);
    if (change) change_some(root, walk);
  }
  (void)f_mount(nullptr, root.c_str(), 0);
  return mounted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Drive& d = drive();
  load_image(d.disk.device(), ByteView(data, size));
  if (mount_and_walk(d.root, true)) (void)mount_and_walk(d.root, false);
  clear_last_disk_error();
  return 0;
}
