// Naming the requester, which every open for reading and every read on the mount does before the
// read policy decides: a thread already in the volume's cache, by one thread and by several at
// once, and one seen for the first time. Compared with the one system call a known thread must
// cost: a look at the program it runs now through its open /proc entry.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench_ratio.h"
#include "mount/caller_identity.h"

namespace {

uint32_t this_thread() { return static_cast<uint32_t>(gettid()); }

// Shared by the threads of a run, as a volume's cache is by its dispatcher threads.
kxwin::CallerCache& shared_cache() {
  static kxwin::CallerCache cache;
  return cache;
}

void BM_CallerLookup(benchmark::State& state) {
  kxwin::CallerCache& cache = shared_cache();
  const uint32_t tid = this_thread();
  for (auto _ : state) benchmark::DoNotOptimize(kxwin::lookup_caller(cache, tid));
}

void BM_CallerLookupFirstSeen(benchmark::State& state) {
  const uint32_t tid = this_thread();
  for (auto _ : state) {
    kxwin::CallerCache cache;
    benchmark::DoNotOptimize(kxwin::lookup_caller(cache, tid));
  }
}

void BM_CallerLookup_Limit(benchmark::State& state) {
  const int thread = open(("/proc/" + std::to_string(this_thread())).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (auto _ : state) {
    struct stat st;
    benchmark::DoNotOptimize(fstatat(thread, "exe", &st, 0));
  }
  close(thread);
}

}  // namespace

BENCHMARK(BM_CallerLookup);
BENCHMARK(BM_CallerLookup)->Threads(4);
BENCHMARK(BM_CallerLookupFirstSeen);
BENCHMARK(BM_CallerLookup_Limit);
BENCHMARK(BM_CallerLookup_Limit)->Threads(4);

KX_COMPARE("BM_CallerLookup", "BM_CallerLookup_Limit", 1.3, false);
KX_COMPARE("BM_CallerLookup/threads:4", "BM_CallerLookup_Limit/threads:4", 1.3, false);
