// links: brisel_schedule
// The cost of one schedule-table question, asked for every blocked DNS query
// from a scheduled group: Blocking must stay well under 50 ns and allocate
// nothing. Allocations are counted by replacing the global operator new and
// reported per call ("allocs_per_call", which must read 0).
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/schedule/schedule.h"

namespace {
std::atomic<long> g_allocs{0};
}  // namespace

// The replaced allocation functions pair malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace brisel::schedule {
namespace {

// A table such as a busy settings file gives: legacy-style groups with
// several windows, scheduled plans with site lists, a focus session's spans.
Table BusyTable(Time now) {
  std::vector<Entry> entries;
  const char* groups[] = {"adult", "gambling", "games", "news", "shopping", "social", "video"};
  for (const char* g : groups) {
    entries.push_back({g, "block_during", {{{1, 2, 3, 4, 5}, 540, 1020}, {{}, 1320, 360}}, {}});
  }
  entries.push_back({"social", "allow_during", {{{0, 6}, 600, 720}}, {}});
  for (int i = 0; i < 10; ++i) {
    entries.push_back({"plan-" + std::to_string(i), "block_during", {{{0, 6}, 480 + i, 600}}, {}});
  }
  entries.push_back({"video", "block_during", {}, {{now, now + Minute * 25}, {now + Minute * 30, now + Minute * 55}}});
  return NewTable(std::move(entries));
}

void Setup() {
  setenv("TZ", "Europe/Paris", 1);
  tzset();
}

void Run(benchmark::State& state, const char* group) {
  Setup();
  const Time base = Time::Local(2026, 3, 2, 8, 0);
  const Table table = BusyTable(base);
  const Time end = base + Hour * 2;  // two hours of queries, a second apart
  Time t = base;
  bool sink = false;
  long before = g_allocs.load();
  for (auto _ : state) {
    t = t + Second;
    if (t == end) t = base;
    sink ^= table.Blocking(group, t);
    benchmark::DoNotOptimize(sink);
  }
  long allocs = g_allocs.load() - before;
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}

void BM_BlockingScheduledGroup(benchmark::State& state) { Run(state, "social"); }
void BM_BlockingGroupWithSpans(benchmark::State& state) { Run(state, "video"); }
void BM_BlockingPlanGroup(benchmark::State& state) { Run(state, "plan-7"); }
void BM_BlockingUnscheduledGroup(benchmark::State& state) { Run(state, "ads"); }

BENCHMARK(BM_BlockingScheduledGroup);
BENCHMARK(BM_BlockingGroupWithSpans);
BENCHMARK(BM_BlockingPlanGroup);
BENCHMARK(BM_BlockingUnscheduledGroup);
// Four threads sharing one table; the few allocations it reports are the
// benchmark library starting its threads, not Blocking.
BENCHMARK(BM_BlockingScheduledGroup)->Threads(4);

}  // namespace
}  // namespace brisel::schedule

BENCHMARK_MAIN();
