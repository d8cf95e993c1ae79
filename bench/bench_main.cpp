// Runs the benchmarks, then prints each registered comparison as a ratio with its goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_ratio.h"

namespace kx::bench {

std::vector<Comparison>& comparisons() {
  static std::vector<Comparison> all;
  return all;
}

std::vector<std::function<void()>>& finishers() {
  static std::vector<std::function<void()>> all;
  return all;
}

namespace {

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
      per_iteration[run.benchmark_name()].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median over the repetitions: with interleaved repetitions two paths meet the same load,
  // and a repetition that another program on the machine held up does not decide the comparison.
  double seconds_per_iteration(const std::string& name) const {
    auto found = per_iteration.find(name);
    if (found == per_iteration.end()) return 0;
    std::vector<double> times = found->second;
    std::sort(times.begin(), times.end());
    const size_t mid = times.size() / 2;
    return times.size() % 2 == 1 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
  }

 private:
  std::map<std::string, std::vector<double>> per_iteration;
};

}  // namespace
}  // namespace kx::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kx::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& finish : kx::bench::finishers()) finish();

  std::printf("\n%-80s %8s %10s  %s\n", "comparison", "ratio", "goal", "met");
  for (const auto& c : kx::bench::comparisons()) {
    double subject = reporter.seconds_per_iteration(c.subject), limit = reporter.seconds_per_iteration(c.limit);
    if (subject == 0 || limit == 0) continue;
    double ratio = c.throughput ? limit / subject : subject / limit;
    bool met = c.throughput ? ratio >= c.goal : ratio <= c.goal;
    std::string name = c.subject + " vs " + c.limit;
    std::printf("%-80s %8.3f %3s %6.2f  %s\n", name.c_str(), ratio, c.throughput ? ">=" : "<=", c.goal,
                met ? "yes" : "NO");
  }
  return 0;
}
