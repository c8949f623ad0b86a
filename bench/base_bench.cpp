// links: brisel_base
// Costs of the helpers that sit on hot paths: quoting names for messages and
// the duration text that log lines carry.
#include <benchmark/benchmark.h>

#include "internal/base/duration.h"
#include "internal/base/text.h"

namespace {

void BM_Quote(benchmark::State& state) {
  std::string name = "ads.tracker.example.com";
  for (auto _ : state) benchmark::DoNotOptimize(brisel::Quote(name));
}
BENCHMARK(BM_Quote);

void BM_DurationString(benchmark::State& state) {
  brisel::Duration d = brisel::Hour * 168 + brisel::Second * 3 / 2;
  for (auto _ : state) benchmark::DoNotOptimize(d.String());
}
BENCHMARK(BM_DurationString);

}  // namespace

BENCHMARK_MAIN();
