// Runs the benchmarks, then prints each registered comparison as a ratio with its goal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "bench_ratio.h"

namespace kx::bench {

std::vector<Comparison>& comparisons() {
  static std::vector<Comparison> all;
  return all;
}

namespace {

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Iteration && run.iterations > 0)
        seconds_per_iteration[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds_per_iteration;
};

}  // namespace
}  // namespace kx::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kx::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-44s %8s %10s  %s\n", "comparison", "ratio", "goal", "met");
  for (const auto& c : kx::bench::comparisons()) {
    auto s = reporter.seconds_per_iteration.find(c.subject);
    auto l = reporter.seconds_per_iteration.find(c.limit);
    if (s == reporter.seconds_per_iteration.end() || l == reporter.seconds_per_iteration.end()) continue;
    double ratio = c.throughput ? l->second / s->second : s->second / l->second;
    bool met = c.throughput ? ratio >= c.goal : ratio <= c.goal;
    std::printf("%-44s %8.3f %3s %6.2f  %s\n", c.subject.c_str(), ratio, c.throughput ? ">=" : "<=", c.goal,
                met ? "yes" : "NO");
  }
  return 0;
}
