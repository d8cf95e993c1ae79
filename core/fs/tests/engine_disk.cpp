/*
 * Binds a test container to an engine drive: the constructor claims a drive slot for the
 * container's block device, and path() puts that drive's number in front of every path handed to
 * the engine's f_ calls. The factories create or open the container, and destruction unmounts the
 * volume, frees the slot and closes the container. cut_short replays a change on a copy under
 * injected crash faults and reports whether the cut fell inside it; the rest are file helpers over
 * the engine calls.
 */
#include "engine_disk.h"

#include <stdexcept>

#include "fs/fat/port.h"
#include "platform/file_faults.h"
#include "testing/files.h"

namespace kx::fat::testing {
namespace {

template <typename T>
T value_or_throw(Result<T> r) {
  // Failures become exceptions carrying the engine's message, so the constructor and factories
  // need no error path.
  if (!r.ok()) throw std::runtime_error(r.error().message);
  return std::move(r).value();
}

}  // namespace

EngineDisk::EngineDisk(kx::testing::TestDisk disk) : disk_(std::move(disk)) {
  drive_ = value_or_throw(acquire_fat_slot(&disk_.device()));
  // For example, slot 3 gives the prefix "3:", so path("/a") is "3:/a".
  prefix_ = std::to_string(drive_) + ":";
}

std::unique_ptr<EngineDisk> EngineDisk::create(const std::string& path, const DiskSpec& spec) {
  auto params = kx::testing::light_create_params(spec.size_bytes, spec.block_size);
  return std::unique_ptr<EngineDisk>(new EngineDisk(value_or_throw(kx::testing::TestDisk::create(path, params, spec.cache_blocks))));
}

std::unique_ptr<EngineDisk> EngineDisk::open(const std::string& path, const OpenOptions& options,
                                             uint64_t cache_blocks) {
  return std::unique_ptr<EngineDisk>(new EngineDisk(value_or_throw(kx::testing::TestDisk::open(path, options, cache_blocks))));
}

EngineDisk::~EngineDisk() {
  unmount();
  release_fat_slot(drive_);
  disk_.close();
}

FRESULT EngineDisk::format(const MKFS_PARM& parm) {
  std::vector<uint8_t> work(1u << 20);
  return f_mkfs(path().c_str(), &parm, work.data(), static_cast<uint32_t>(work.size()));
}

FRESULT EngineDisk::format() {
  // Clusters as large as one device block.
  return format(MKFS_PARM{FM_ANY | FM_SFD, 1, 0, 512, device().block_size()});
}

// Option 1 mounts now, so a volume that cannot mount fails here rather than at the first file
// call.
FRESULT EngineDisk::mount() { return f_mount(fs_.get(), path().c_str(), 1); }

void EngineDisk::unmount() { f_mount(nullptr, path().c_str(), 0); }

uint32_t EngineDisk::free_clusters() {
  uint32_t n = 0;
  FATFS* fs;
  return f_getfree(path().c_str(), &n, &fs) == FR_OK ? n : 0xFFFFFFFF;
}

bool cut_short(const std::string& from, const std::string& work, uint64_t survivors, bool torn,
               const std::function<void(EngineDisk&)>& change) {
  platform::clear_file_faults();
  const Result<void> copied = kx::testing::copy_sparse(from, work);
  if (!copied.ok()) throw std::runtime_error(copied.error().message);
  bool cut = false;
  {
    auto disk = EngineDisk::open(work);
    if (disk->mount() != FR_OK) throw std::runtime_error("cut_short: " + work + " does not mount");
    const uint64_t before = platform::file_change_count();
    torn ? platform::inject_torn_crash_after(survivors) : platform::inject_crash_after(survivors);
    change(*disk);
    // Destroying the disk while faults are still armed counts its teardown writes too.
    disk.reset();
    // For example, with before 10 and survivors 3, a count above 13 means more writes were tried
    // than were let through.
    cut = platform::file_change_count() > before + survivors;
  }
  platform::clear_file_faults();
  return cut;
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  // Seed 0 gives x = 1 rather than 0, and 0 is a state the xorshift steps below could never leave.
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

FRESULT write_file(const std::string& path, const std::vector<uint8_t>& data) {
  auto fil = std::make_unique<FIL>();
  FRESULT res = f_open(fil.get(), path.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
  if (res != FR_OK) return res;
  uint32_t written = 0;
  res = f_write(fil.get(), data.data(), static_cast<uint32_t>(data.size()), &written);
  // A short write becomes FR_DENIED; an earlier error wins over the close result.
  if (res == FR_OK && written != data.size()) res = FR_DENIED;
  const FRESULT closed = f_close(fil.get());
  return res != FR_OK ? res : closed;
}

FRESULT read_file(const std::string& path, std::vector<uint8_t>* out) {
  auto fil = std::make_unique<FIL>();
  FRESULT res = f_open(fil.get(), path.c_str(), FA_READ);
  if (res != FR_OK) return res;
  out->assign(fil->obj.objsize, 0);
  uint32_t got = 0;
  res = f_read(fil.get(), out->data(), static_cast<uint32_t>(out->size()), &got);
  // The buffer matches the recorded size, so a short read counts as an internal error.
  if (res == FR_OK && got != out->size()) res = FR_INT_ERR;
  const FRESULT closed = f_close(fil.get());
  return res != FR_OK ? res : closed;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR dir{};
  if (f_opendir(&dir, path.c_str()) != FR_OK) throw std::runtime_error("cannot list " + path);
  auto info = std::make_unique<FILINFO>();
  while (f_readdir(&dir, info.get()) == FR_OK && info->fname[0] != '\0') names.emplace_back(info->fname);
  f_closedir(&dir);
  return names;
}

}  // namespace kx::fat::testing
