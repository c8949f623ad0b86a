// links: brisel_notify
// The notice gate's decision for one blocked lookup (goal under 1 µs): a
// site inside its cooldown (the common case on a busy page), and a stream
// of new sites that the burst limit turns away.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/notify/gate.h"

namespace {

using namespace std::chrono_literals;
using brisel::notify::Event;
using brisel::notify::Gate;

const brisel::Time t0 = brisel::Time::UTC(2026, 12, 15, 9, 0, 0);

void BM_AllowSameSite(benchmark::State& st) {
  Gate g;
  const Event e{t0, "cdn.images.example.co.uk", "Adult", "adult"};
  g.Allow(e, t0);
  for (auto _ : st) benchmark::DoNotOptimize(g.Allow(e, t0 + 1s));
}
BENCHMARK(BM_AllowSameSite);

void BM_AllowNewSites(benchmark::State& st) {
  Gate g;
  std::vector<Event> events;
  for (int i = 0; i < 1024; i++) events.push_back({t0, "site" + std::to_string(i) + ".example.com", "Adult", "adult"});
  size_t i = 0;
  brisel::Time now = t0;
  for (auto _ : st) {
    now = now + 10ms;
    benchmark::DoNotOptimize(g.Allow(events[i++ % events.size()], now));
  }
}
BENCHMARK(BM_AllowNewSites);

void BM_AllowAdsGroup(benchmark::State& st) {
  Gate g;
  const Event e{t0, "ads.tracker.example.com", "Ads", "ads"};
  for (auto _ : st) benchmark::DoNotOptimize(g.Allow(e, t0));
}
BENCHMARK(BM_AllowAdsGroup);

// New sites a second apart: the quiet gap turns each away before the
// cooldown table is touched.
void BM_AllowQuietGap(benchmark::State& st) {
  Gate g;
  g.Allow({t0, "first.example.com", "Adult", "adult"}, t0);
  const Event e{t0, "second.example.com", "Adult", "adult"};
  for (auto _ : st) benchmark::DoNotOptimize(g.Allow(e, t0 + 1s));
}
BENCHMARK(BM_AllowQuietGap);

}  // namespace

BENCHMARK_MAIN();
