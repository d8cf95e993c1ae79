// The volume's positional reads and writes against the block device it runs on: a 16 MiB file
// moved in 1 MiB calls, and read in 4 KiB calls as a mounted drive asks for it, against the same
// bytes moved by the block device's own read and write. The difference is the volume's lock,
// id lookup, seek and the engine's cluster walk. And a file moved between two folders and back,
// with the writes to the container file each move costs.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_disk.h"
#include "bench_ratio.h"
#include "fs/volume/volume.h"
#include "kx.h"
#include "platform/file_faults.h"

namespace {

constexpr uint32_t kFile = 16u << 20;

// The bench disk formatted, holding one open file of kFile bytes.
class BenchVolume {
 public:
  BenchVolume() {
    if (!disk_.ok()) return;
    auto volume = kx::kxfs::Volume::format(disk_.device(), "BENCH");
    if (!volume.ok()) return;
    volume_ = std::move(volume).value();
    auto id = volume_->open("/file.bin", KX_FS_O_READ | KX_FS_O_WRITE | KX_FS_O_CREATE);
    if (!id.ok()) return;
    id_ = id.value();
    std::vector<uint8_t> data(kFile, 0x5A);
    auto written = volume_->write(id_, 0, data);
    ready_ = written.ok() && written.value() == kFile && volume_->fsync(id_).ok();
  }

  bool ready() const { return ready_; }
  kx::kxfs::Volume& volume() { return *volume_; }
  uint64_t id() const { return id_; }
  kx::BlockDevice& device() { return disk_.device(); }

 private:
  kx::bench::BenchDisk disk_;
  std::unique_ptr<kx::kxfs::Volume> volume_;  // after disk_: destroyed first
  uint64_t id_ = 0;
  bool ready_ = false;
};

void transfer(benchmark::State& state, bool write, uint32_t call) {
  BenchVolume v;
  if (!v.ready()) return state.SkipWithError("no volume");
  std::vector<uint8_t> buf(call, 0xA5);
  for (auto _ : state) {
    for (uint32_t done = 0; done < kFile; done += call) {
      const auto n = write ? v.volume().write(v.id(), done, buf) : v.volume().read(v.id(), done, buf);
      if (!n.ok() || n.value() != call) return state.SkipWithError("transfer failed");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFile);
}

// The same bytes through the device, from the start of its data region.
void transfer_limit(benchmark::State& state, bool write, uint32_t call) {
  BenchVolume v;
  if (!v.ready()) return state.SkipWithError("no volume");
  std::vector<uint8_t> buf(call, 0xA5);
  for (auto _ : state) {
    for (uint32_t done = 0; done < kFile; done += call) {
      const auto r = write ? v.device().write(done, buf) : v.device().read(done, buf);
      if (!r.ok()) return state.SkipWithError("transfer failed");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFile);
}

// A file moved between two folders of a few names and back: each move is written out alone.
void BM_VolumeRename(benchmark::State& state) {
  BenchVolume v;
  if (!v.ready() || !v.volume().mkdir("/a").ok() || !v.volume().mkdir("/b").ok()) {
    return state.SkipWithError("no volume");
  }
  auto id = v.volume().open("/a/moved file.bin", KX_FS_O_WRITE | KX_FS_O_CREATE);
  if (!id.ok() || !v.volume().close(id.value()).ok() || !v.volume().sync().ok()) return state.SkipWithError("no file");
  const char* names[] = {"/a/moved file.bin", "/b/moved file.bin"};
  const uint64_t writes_before = kx::platform::file_op_count(kx::platform::FileOp::Write);
  int at = 0;
  for (auto _ : state) {
    if (!v.volume().rename(names[at], names[1 - at]).ok()) return state.SkipWithError("rename failed");
    at = 1 - at;
  }
  const uint64_t writes = kx::platform::file_op_count(kx::platform::FileOp::Write) - writes_before;
  state.counters["writes_per_rename"] = static_cast<double>(writes) / static_cast<double>(state.iterations());
}

constexpr uint32_t kLarge = 1u << 20;
constexpr uint32_t kSmall = 4096;

void BM_VolumeWrite(benchmark::State& state) { transfer(state, true, kLarge); }
void BM_VolumeWrite_Limit(benchmark::State& state) { transfer_limit(state, true, kLarge); }
void BM_VolumeRead(benchmark::State& state) { transfer(state, false, kLarge); }
void BM_VolumeRead_Limit(benchmark::State& state) { transfer_limit(state, false, kLarge); }
void BM_VolumeRead4K(benchmark::State& state) { transfer(state, false, kSmall); }
void BM_VolumeRead4K_Limit(benchmark::State& state) { transfer_limit(state, false, kSmall); }

}  // namespace

BENCHMARK(BM_VolumeWrite);
BENCHMARK(BM_VolumeWrite_Limit);
BENCHMARK(BM_VolumeRead);
BENCHMARK(BM_VolumeRead_Limit);
BENCHMARK(BM_VolumeRead4K);
BENCHMARK(BM_VolumeRead4K_Limit);
BENCHMARK(BM_VolumeRename);

KX_COMPARE("BM_VolumeWrite", "BM_VolumeWrite_Limit", 0.9, true);
KX_COMPARE("BM_VolumeRead", "BM_VolumeRead_Limit", 0.9, true);
KX_COMPARE("BM_VolumeRead4K", "BM_VolumeRead4K_Limit", 0.7, true);
