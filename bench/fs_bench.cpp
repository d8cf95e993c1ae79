// The file-system exports as the application uses them: a 1 GiB container of 16 KiB blocks with
// the default cache, files moved in 1 MiB calls. A 512 MiB file written and synced, then read back
// cold (file system ended, vault closed and reopened), each against AES-256-GCM over the same bytes
// in 16 KiB records; and 2,000 files of 4 KiB made, listed and deleted in one folder. A second
// ratio sets the two transfers against the bare block device moving the same bytes in a container
// of its own: the cost of the layers above it (engine, volume, file-system layer, exports).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "kx.h"
#include "sealed_records.h"
#include "testing/temp_dir.h"
#include "testing/test_container.h"

namespace {

constexpr uint32_t kBlock = 16384;
constexpr uint64_t kContainerBytes = 1ull << 30;
constexpr uint64_t kFileBytes = 512ull << 20;
constexpr size_t kStep = 1 << 20;
constexpr uint64_t kDefaultCacheBlocks = 4096;  // what kx_fs_begin takes without params
constexpr int kSmallFiles = 2000;
constexpr size_t kSmallFileBytes = 4096;
constexpr char kPassword[] = "benchmark password";
constexpr char kBigFile[] = "/big.bin";

// One container for the whole run, open with a begun file system; the write benchmark makes the
// file the read benchmark reads.
class Session {
 public:
  Session() {
    kx_create_params params{};
    params.size = sizeof params;
    params.size_bytes = kContainerBytes;
    params.block_size = kBlock;
    params.kdf_memcost = 8192;  // light: the key derivation is not what is measured
    params.kdf_iterations = 1;
    params.kdf_lanes = 1;
    std::string password = kPassword;
    if (kx_vault_create(path_.c_str(), password.data(), password.size(), &params, &vault_) != 0) {
      error_ = kx_last_error_message();
      return;
    }
    begin();
  }
  ~Session() {
    kx_fs_end(fs_);
    kx_vault_close(vault_);
  }

  const std::string& error() const { return error_; }
  kx_fs* fs() { return fs_; }

  // Ends the file system and closes the vault, then opens and begins again: nothing cached.
  void reopen() {
    kx_fs_end(fs_);
    fs_ = nullptr;
    kx_vault_close(vault_);
    vault_ = nullptr;
    std::string password = kPassword;
    if (kx_vault_open(path_.c_str(), password.data(), password.size(), nullptr, &vault_) != 0) {
      error_ = kx_last_error_message();
      return;
    }
    begin();
  }

 private:
  void begin() {
    if (kx_fs_begin(vault_, nullptr, &fs_) != 0) error_ = kx_last_error_message();
  }

  kx::testing::TempDir dir_;
  std::string path_ = dir_.file("bench.vault");
  kx_vault* vault_ = nullptr;
  kx_fs* fs_ = nullptr;
  std::string error_;
};

Session& session() {
  static Session s;
  return s;
}

std::vector<uint8_t> step_of(uint8_t seed) {
  std::vector<uint8_t> step(kStep);
  for (size_t i = 0; i < kStep; ++i) step[i] = static_cast<uint8_t>(seed + i * 31);
  return step;
}

// Fails the benchmark with the library's message when a call did not succeed.
bool check(benchmark::State& state, int status) {
  if (status == 0) return true;
  state.SkipWithError(kx_last_error_message());
  return false;
}

void BM_FsSequentialWrite(benchmark::State& state) {
  if (!session().error().empty()) return state.SkipWithError(session().error().c_str());
  kx_fs* fs = session().fs();
  std::vector<uint8_t> step = step_of(1);
  for (auto _ : state) {
    uint64_t handle = 0;
    if (!check(state, kx_fs_open(fs, kBigFile, KX_FS_O_WRITE | KX_FS_O_CREATE | KX_FS_O_TRUNCATE, nullptr, &handle)))
      return;
    for (uint64_t offset = 0; offset < kFileBytes; offset += kStep) {
      size_t done = 0;
      if (!check(state, kx_fs_write(fs, handle, offset, step.data(), step.size(), nullptr, &done))) return;
    }
    if (!check(state, kx_fs_release(fs, handle)) || !check(state, kx_fs_sync(fs))) return;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

void BM_FsSequentialWrite_Limit(benchmark::State& state) {
  std::vector<uint8_t> step = step_of(1);
  kx::bench::SealedRecords records(kBlock);
  for (auto _ : state) {
    for (uint64_t offset = 0; offset < kFileBytes; offset += kStep)
      for (size_t b = 0; b < kStep / kBlock; ++b)
        if (!records.seal(kx::ByteView(step.data() + b * kBlock, kBlock)).ok()) state.SkipWithError("seal failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

void BM_FsSequentialReadCold(benchmark::State& state) {
  if (!session().error().empty()) return state.SkipWithError(session().error().c_str());
  std::vector<uint8_t> step(kStep);
  for (auto _ : state) {
    state.PauseTiming();
    session().reopen();
    state.ResumeTiming();
    if (!session().error().empty()) return state.SkipWithError(session().error().c_str());
    kx_fs* fs = session().fs();
    uint64_t handle = 0;
    if (!check(state, kx_fs_open(fs, kBigFile, KX_FS_O_READ, nullptr, &handle))) return;
    for (uint64_t offset = 0; offset < kFileBytes; offset += kStep) {
      size_t done = 0;
      if (!check(state, kx_fs_read(fs, handle, offset, step.data(), step.size(), nullptr, &done))) return;
      if (done != kStep) return state.SkipWithError("short read");
    }
    if (!check(state, kx_fs_release(fs, handle))) return;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

void BM_FsSequentialReadCold_Limit(benchmark::State& state) {
  kx::bench::SealedRecords records(kBlock);
  const size_t per_step = kStep / kBlock;
  std::vector<uint8_t> plain = step_of(2), sealed(per_step * records.record_size()), out(kBlock);
  for (size_t b = 0; b < per_step; ++b) {
    (void)records.seal(kx::ByteView(plain.data() + b * kBlock, kBlock));
    std::copy(records.record().begin(), records.record().end(), sealed.begin() + b * records.record_size());
  }
  for (auto _ : state) {
    for (uint64_t offset = 0; offset < kFileBytes; offset += kStep)
      for (size_t b = 0; b < per_step; ++b)
        if (!records.open(sealed.data() + b * records.record_size(), out).ok()) state.SkipWithError("open failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

// The block device alone over a container like the session's, with the same cache.
struct DeviceFloor {
  kx::testing::TempDir dir;
  std::string path = dir.file("floor.vault");
  bool made = kx::testing::create_test_container(path, kx::testing::light_create_params(kContainerBytes, kBlock)).ok();

  kx::Result<kx::testing::TestDisk> open(bool read_only) {
    if (!made) return kx::Error{kx::Status::Internal, "could not create the container"};
    kx::OpenOptions options;
    options.read_only = read_only;
    return kx::testing::TestDisk::open(path, options, kDefaultCacheBlocks);
  }
};

DeviceFloor& device_floor() {
  static DeviceFloor floor;
  return floor;
}

void BM_FsSequentialWrite_Device(benchmark::State& state) {
  auto disk = device_floor().open(false);
  if (!disk.ok()) return state.SkipWithError(disk.error().message.c_str());
  kx::BlockDevice& device = disk.value().device();
  std::vector<uint8_t> step = step_of(1);
  for (auto _ : state) {
    for (uint64_t offset = 0; offset < kFileBytes; offset += kStep)
      if (!device.write(offset, step).ok()) return state.SkipWithError("write failed");
    if (!device.flush().ok()) return state.SkipWithError("flush failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

void BM_FsSequentialReadCold_Device(benchmark::State& state) {
  std::vector<uint8_t> step(kStep);
  for (auto _ : state) {
    state.PauseTiming();
    auto disk = device_floor().open(true);  // nothing cached
    state.ResumeTiming();
    if (!disk.ok()) return state.SkipWithError(disk.error().message.c_str());
    for (uint64_t offset = 0; offset < kFileBytes; offset += kStep)
      if (!disk.value().device().read(offset, step).ok()) return state.SkipWithError("read failed");
    state.PauseTiming();
    disk = kx::Error{};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

std::string small_file(int i) { return "/small/file-" + std::to_string(i) + ".bin"; }

// Operations per second of each phase, over every iteration.
void BM_FsSmallFiles(benchmark::State& state) {
  if (!session().error().empty()) return state.SkipWithError(session().error().c_str());
  kx_fs* fs = session().fs();
  std::vector<uint8_t> data(kSmallFileBytes, 0x42);
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double> creating{}, listing{}, deleting{};
  for (auto _ : state) {
    if (!check(state, kx_fs_mkdir(fs, "/small", nullptr))) return;
    auto t0 = Clock::now();
    for (int i = 0; i < kSmallFiles; ++i) {
      uint64_t handle = 0;
      size_t done = 0;
      if (!check(state, kx_fs_open(fs, small_file(i).c_str(), KX_FS_O_WRITE | KX_FS_O_CREATE, nullptr, &handle)) ||
          !check(state, kx_fs_write(fs, handle, 0, data.data(), data.size(), nullptr, &done)) ||
          !check(state, kx_fs_release(fs, handle)))
        return;
    }
    auto t1 = Clock::now();
    int listed = 0;
    if (!check(state, kx_fs_readdir(
                          fs, "/small", nullptr,
                          [](void* user, const char*, const kx_fs_stat*) { ++*static_cast<int*>(user); }, &listed)))
      return;
    if (listed != kSmallFiles) return state.SkipWithError("listing incomplete");
    auto t2 = Clock::now();
    for (int i = 0; i < kSmallFiles; ++i)
      if (!check(state, kx_fs_unlink(fs, small_file(i).c_str(), nullptr))) return;
    auto t3 = Clock::now();
    if (!check(state, kx_fs_rmdir(fs, "/small", nullptr))) return;
    creating += t1 - t0;
    listing += t2 - t1;
    deleting += t3 - t2;
  }
  const double files = double(kSmallFiles) * double(state.iterations());
  state.counters["creates_per_s"] = files / creating.count();
  state.counters["listed_per_s"] = files / listing.count();
  state.counters["deletes_per_s"] = files / deleting.count();
  state.SetItemsProcessed(int64_t(state.iterations()) * kSmallFiles * 2);
}

}  // namespace

// The write benchmark runs first: it makes the file the read benchmark reads.
BENCHMARK(BM_FsSequentialWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FsSequentialWrite_Limit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FsSequentialReadCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FsSequentialReadCold_Limit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FsSequentialWrite_Device)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FsSequentialReadCold_Device)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FsSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

KX_COMPARE("BM_FsSequentialWrite/real_time", "BM_FsSequentialWrite_Limit/real_time", 0.5, true);
KX_COMPARE("BM_FsSequentialReadCold/real_time", "BM_FsSequentialReadCold_Limit/real_time", 0.5, true);
// Against the block device below: what the file system itself costs.
KX_COMPARE("BM_FsSequentialWrite/real_time", "BM_FsSequentialWrite_Device/real_time", 0.8, true);
KX_COMPARE("BM_FsSequentialReadCold/real_time", "BM_FsSequentialReadCold_Device/real_time", 0.8, true);
