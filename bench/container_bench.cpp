// Opening a container with the default KDF set against the derivation alone: the open path should
// cost little beyond its one KDF run.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_ratio.h"
#include "container/container.h"
#include "crypto/kdf.h"
#include "testing/temp_dir.h"

namespace {

const char kPassword[] = "correct horse battery staple";

kx::SecureBytes password() { return kx::SecureBytes(kPassword, kPassword + sizeof kPassword - 1); }

void BM_OpenDefaultKdf(benchmark::State& state) {
  kx::testing::TempDir dir;
  std::string path = dir.file("bench.vault");
  kx::CreateParams params;  // the default KDF set
  params.size_bytes = 1 << 20;
  if (auto made = kx::Container::create(path, password(), params); !made.ok()) {
    state.SkipWithError(made.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    auto opened = kx::Container::open_with_password(path, {}, password());  // writable: the header write included
    if (!opened.ok()) state.SkipWithError(opened.error().message.c_str());
  }
}

void BM_OpenDefaultKdf_Limit(benchmark::State& state) {
  kx::KdfParams params = kx::default_kdf_params();
  for (auto _ : state) {
    auto derived = kx::kdf_derive(password(), params, 32);
    if (!derived.ok()) state.SkipWithError(derived.error().message.c_str());
  }
}

}  // namespace

BENCHMARK(BM_OpenDefaultKdf)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OpenDefaultKdf_Limit)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

KX_COMPARE("BM_OpenDefaultKdf/min_time:2.000/real_time", "BM_OpenDefaultKdf_Limit/min_time:2.000/real_time", 1.05,
           false);
