// The policy's decision runs before every open for reading and every read of a protected vault.
// Compared with the least any decision costs: taking a mutex and finding the caller's key in a map
// of the same rules.
#include <benchmark/benchmark.h>

#include <map>
#include <mutex>
#include <string>

#include "bench_ratio.h"
#include "policy/policy.h"

namespace {

constexpr int kRules = 32;

std::string rule_key(int i) { return "/usr/lib/programs/program-" + std::to_string(i) + "/bin/tool"; }

kx::CallerContext caller_with_image(std::string image_path) {
  kx::CallerContext caller;
  caller.pid = 4242;
  caller.image_path = std::move(image_path);
  return caller;
}

void fill_rules(kx::policy::Policy& policy) {
  policy.set_export_protection(true);
  for (int i = 0; i < kRules; ++i) (void)policy.set_rule(rule_key(i), kx::policy::Action::Allow);
}

void BM_PolicyDecideRule(benchmark::State& state) {
  kx::policy::Policy policy;
  fill_rules(policy);
  kx::CallerContext caller = caller_with_image(rule_key(kRules / 2));
  const std::string path = "/documents/report.pdf";
  for (auto _ : state) benchmark::DoNotOptimize(policy.decide(caller, path));
}

// A caller without a rule whose answer to Ask was remembered: the rule lookup misses first.
void BM_PolicyDecideRemembered(benchmark::State& state) {
  kx::policy::Policy policy;
  fill_rules(policy);
  policy.set_default(kx::policy::Action::Ask);
  policy.set_ask([](const kx::CallerContext&, const std::string&) { return kx::policy::Action::Allow; });
  kx::CallerContext caller = caller_with_image("/usr/bin/viewer");
  const std::string path = "/documents/report.pdf";
  (void)policy.decide(caller, path);
  for (auto _ : state) benchmark::DoNotOptimize(policy.decide(caller, path));
}

void BM_PolicyDecide_Limit(benchmark::State& state) {
  std::mutex mutex;
  std::map<std::string, kx::policy::Action, std::less<>> rules;
  for (int i = 0; i < kRules; ++i) rules.emplace(rule_key(i), kx::policy::Action::Allow);
  const std::string key = rule_key(kRules / 2);
  for (auto _ : state) {
    std::lock_guard lock(mutex);
    benchmark::DoNotOptimize(rules.find(key));
  }
}

}  // namespace

BENCHMARK(BM_PolicyDecideRule);
BENCHMARK(BM_PolicyDecideRemembered);
BENCHMARK(BM_PolicyDecide_Limit);

KX_COMPARE("BM_PolicyDecideRule", "BM_PolicyDecide_Limit", 1.5, false);
KX_COMPARE("BM_PolicyDecideRemembered", "BM_PolicyDecide_Limit", 1.5, false);
