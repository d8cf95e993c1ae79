// Pairs a benchmark of ours with the benchmark of the machine's limit for the same work, so the
// program reports how close to that limit we come, measured in the same run.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kx::bench {

struct Comparison {
  std::string subject;  // benchmark name of our path
  std::string limit;    // benchmark name of the bare limit
  double goal;
  bool throughput;      // true: limit time / subject time, goal is a minimum;
                        // false: subject time / limit time, goal is a maximum
};

std::vector<Comparison>& comparisons();

// Run once the benchmarks are done, before the program ends: teardown that calls the library
// belongs here, not in static destructors, which run after this thread's library state is gone.
std::vector<std::function<void()>>& finishers();

struct RegisterComparison {
  RegisterComparison(Comparison c) { comparisons().push_back(std::move(c)); }
};

}  // namespace kx::bench

#define KX_BENCH_CONCAT_INNER(a, b) a##b
#define KX_BENCH_CONCAT(a, b) KX_BENCH_CONCAT_INNER(a, b)
#define KX_COMPARE(...) \
  static ::kx::bench::RegisterComparison KX_BENCH_CONCAT(kx_comparison_, __LINE__)({__VA_ARGS__})
