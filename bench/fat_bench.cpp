// The FAT engine's file transfers against the block device it runs on: a 16 MiB file read and
// written in 1 MiB calls through f_read and f_write, against the same bytes moved by the block
// device's own read and write at the same offsets.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_disk.h"
#include "bench_ratio.h"
#include "fs/fat/engine.h"
#include "fs/fat/port.h"

namespace {

using namespace kx::fat;

constexpr uint32_t kCall = 1u << 20;
constexpr uint32_t kFile = 16u << 20;

// The bench disk formatted as the volume layer does (one cluster per block), holding one file of
// kFile bytes.
class BenchVolume {
 public:
  BenchVolume() {
    if (!disk_.ok()) return;
    auto drive = acquire_fat_slot(&disk_.device());
    if (!drive.ok()) return;
    drive_ = drive.value();
    prefix_ = std::to_string(drive_) + ":";
    std::vector<uint8_t> work(1u << 20);
    const MKFS_PARM parm{FM_ANY | FM_SFD, 1, 0, 512, 16384};
    if (f_mkfs(prefix_.c_str(), &parm, work.data(), static_cast<uint32_t>(work.size())) != FR_OK) return;
    if (f_mount(fs_.get(), prefix_.c_str(), 1) != FR_OK) return;
    if (f_open(fil_.get(), (prefix_ + "/file.bin").c_str(), FA_READ | FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return;
    std::vector<uint8_t> data(kFile, 0x5A);
    uint32_t n = 0;
    ready_ = f_write(fil_.get(), data.data(), kFile, &n) == FR_OK && n == kFile && f_sync(fil_.get()) == FR_OK;
  }

  ~BenchVolume() {
    if (ready_) f_close(fil_.get());
    f_mount(nullptr, prefix_.c_str(), 0);
    release_fat_slot(drive_);
  }

  bool ready() const { return ready_; }
  FIL* file() { return fil_.get(); }
  kx::BlockDevice& device() { return disk_.device(); }
  // The byte offset of the file's data on the device (it lies in one run from its first cluster).
  uint64_t data_offset() const {
    return (uint64_t{fs_->database} + uint64_t{fs_->csize} * (fil_->obj.sclust - 2)) * kSectorSize;
  }

 private:
  kx::bench::BenchDisk disk_;
  int drive_ = -1;
  std::string prefix_;
  std::unique_ptr<FATFS> fs_ = std::make_unique<FATFS>();
  std::unique_ptr<FIL> fil_ = std::make_unique<FIL>();
  bool ready_ = false;
};

void transfer(benchmark::State& state, bool write) {
  BenchVolume v;
  if (!v.ready()) return state.SkipWithError("no volume");
  std::vector<uint8_t> buf(kCall, 0xA5);
  for (auto _ : state) {
    if (f_lseek(v.file(), 0) != FR_OK) return state.SkipWithError("seek failed");
    for (uint32_t done = 0; done < kFile; done += kCall) {
      uint32_t n = 0;
      const FRESULT res = write ? f_write(v.file(), buf.data(), kCall, &n) : f_read(v.file(), buf.data(), kCall, &n);
      if (res != FR_OK || n != kCall) return state.SkipWithError("transfer failed");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFile);
}

void transfer_limit(benchmark::State& state, bool write) {
  BenchVolume v;
  if (!v.ready()) return state.SkipWithError("no volume");
  std::vector<uint8_t> buf(kCall, 0xA5);
  const uint64_t base = v.data_offset();
  for (auto _ : state) {
    for (uint32_t done = 0; done < kFile; done += kCall) {
      const auto r = write ? v.device().write(base + done, buf) : v.device().read(base + done, buf);
      if (!r.ok()) return state.SkipWithError("transfer failed");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFile);
}

void BM_FatWrite(benchmark::State& state) { transfer(state, true); }
void BM_FatWrite_Limit(benchmark::State& state) { transfer_limit(state, true); }
void BM_FatRead(benchmark::State& state) { transfer(state, false); }
void BM_FatRead_Limit(benchmark::State& state) { transfer_limit(state, false); }

}  // namespace

BENCHMARK(BM_FatWrite);
BENCHMARK(BM_FatWrite_Limit);
BENCHMARK(BM_FatRead);
BENCHMARK(BM_FatRead_Limit);

KX_COMPARE("BM_FatWrite", "BM_FatWrite_Limit", 0.9, true);
KX_COMPARE("BM_FatRead", "BM_FatRead_Limit", 0.9, true);
