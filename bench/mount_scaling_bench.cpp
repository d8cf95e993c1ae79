// Costs that must not grow with the work, on the mounted vault and on gocryptfs when it is
// installed: in one folder, the last 1,000 of 16,000 creates with short names and of 8,000 with
// 40-character names against the first 1,000; 2,000 random 4 KiB reads in the last 64 MiB of a
// 2 GiB file against as many in its first 64 MiB, each started cold. Each reports the ratio
// last / first (goal: at most 1.5).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "mount_targets.h"

namespace {

using namespace kx::bench::mount;
using Clock = std::chrono::steady_clock;

constexpr int kMeasured = 1000;
constexpr uint64_t kFileBytes = 2ull << 30;
constexpr uint64_t kRegion = 64ull << 20;
constexpr int kReads = 2000;
constexpr uint64_t kVaultCapacity = (2ull << 30) + (512ull << 20);

Target& target_of(Kind kind) { return target(kind, kVaultCapacity); }

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(benchmark::State& state, double first, double last) {
  state.counters["first_s"] = first;
  state.counters["last_s"] = last;
  state.counters["last_over_first"] = first > 0 ? last / first : 0;
}

// Creates `count` empty files in a fresh folder; names are `name_of(i)`.
template <typename Name>
void create_in_one_folder(benchmark::State& state, Kind kind, int count, Name name_of) {
  Target& t = target_of(kind);
  if (!ready(state, t)) return;
  static int round = 0;
  for (auto _ : state) {
    const std::string folder = t.dir() + "/folder" + std::to_string(++round);
    if (mkdir(folder.c_str(), 0755) != 0) return state.SkipWithError("mkdir failed");
    double first = 0, last = 0;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
      if (i == count - kMeasured) start = Clock::now();
      const int fd = open((folder + "/" + name_of(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) return state.SkipWithError("create failed");
      close(fd);
      if (i == kMeasured - 1) first = seconds_since(start);
    }
    last = seconds_since(start);
    report(state, first, last);
    state.PauseTiming();
    run("rm -rf " + quoted(folder));
    state.ResumeTiming();
  }
}

void BM_CreateShortNames(benchmark::State& state, Kind kind) {
  char name[16];
  create_in_one_folder(state, kind, 16000, [&](int i) {
    std::snprintf(name, sizeof name, "f%05d.dat", i);
    return std::string(name);
  });
}

void BM_CreateLongNames(benchmark::State& state, Kind kind) {
  char name[48];
  create_in_one_folder(state, kind, 8000, [&](int i) {
    std::snprintf(name, sizeof name, "a-file-with-a-name-of-forty-chars-%06d", i);
    return std::string(name);
  });
}

// 2,000 random 4 KiB reads within [from, from + kRegion) of the open file; seconds taken.
double random_reads(int fd, uint64_t from, std::mt19937_64& rng) {
  char block[4096];
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kReads; ++i) {
    const off_t at = static_cast<off_t>(from + rng() % (kRegion / sizeof block) * sizeof block);
    if (pread(fd, block, sizeof block, at) != static_cast<ssize_t>(sizeof block)) return -1;
  }
  return seconds_since(start);
}

void BM_RandomReadsAtTheEnd(benchmark::State& state, Kind kind) {
  Target& t = target_of(kind);
  if (!ready(state, t)) return;
  const std::string path = t.dir() + "/large.bin";
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    state.PauseTiming();
    if (run("head -c " + std::to_string(kFileBytes) + " /dev/zero > " + quoted(path)) != 0)
      return state.SkipWithError("the file could not be made");
    state.ResumeTiming();
    double seconds[2];
    const uint64_t regions[2] = {0, kFileBytes - kRegion};
    for (int r = 0; r < 2; ++r) {
      make_cold(state, t);
      const int fd = open(path.c_str(), O_RDONLY);
      if (fd < 0) return state.SkipWithError("open failed");
      seconds[r] = random_reads(fd, regions[r], rng);
      close(fd);
      if (seconds[r] < 0) return state.SkipWithError("short read");
    }
    report(state, seconds[0], seconds[1]);
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
  }
}

const bool kRegistered = [] {
  const std::pair<const char*, void (*)(benchmark::State&, Kind)> rows[] = {
      {"BM_CreateShortNames", BM_CreateShortNames},
      {"BM_CreateLongNames", BM_CreateLongNames},
      {"BM_RandomReadsAtTheEnd", BM_RandomReadsAtTheEnd},
  };
  const std::pair<const char*, Kind> kinds[] = {{"vault", kVault}, {"gocryptfs", kGocryptfs}};
  for (const auto& [row, fn] : rows)
    for (const auto& [name, kind] : kinds)
      benchmark::RegisterBenchmark((std::string(row) + "/" + name).c_str(), fn, kind)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
