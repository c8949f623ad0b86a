// links: brisel_store brisel_platform
// The statistics writer: what one Record costs the query path, and how
// many events a second the writer turns into rows with the queue at its
// default size (8192) and no drops. Real SQLite files under /tmp.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "internal/store/store.h"

namespace brisel::store {
namespace {

std::string TempPath() {
  std::string tmpl = "/tmp/brisel-store-bench-XXXXXX";
  return std::string(mkdtemp(tmpl.data())) + "/brisel.db";
}

decision::Event MakeEvent(int i, Time t) {
  decision::Event e;
  e.Time = t + Millisecond * i;
  e.Domain = fmt::format("host{}.example{}.com", i % 5000, i % 97);
  e.Action = std::string(i % 3 == 0 ? decision::ActionBlock : decision::ActionNone);
  if (i % 3 == 0) {
    e.ListID = 2000 + i % 4;
    e.ListName = "Blocklist";
    e.Rule = "||example.com^";
  }
  e.Client = fmt::format("192.168.1.{}", i % 20);
  e.QType = i % 2 ? 1 : 28;
  e.Elapsed = Microsecond * 40;
  return e;
}

// Sustained writing: the producers fill the queue as fast as the writer
// empties it (waiting for a flush whenever a queue's worth is in flight, so
// nothing is dropped); the rate is events written per second.
void BM_WriterSustained(benchmark::State& state) {
  const std::string path = TempPath();
  auto s = Store::Open({.Path = path});
  if (!s) {
    state.SkipWithError(s.error().Message().c_str());
    return;
  }
  const int perRound = 8192;
  std::vector<decision::Event> events;
  const Time t = Time::Now() - Hour;
  for (int i = 0; i < perRound; i++) events.push_back(MakeEvent(i, t));
  for (auto _ : state) {
    for (const auto& e : events) (*s)->Record(e);
    (*s)->Flush();
  }
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * perRound),
                         benchmark::Counter::kIsRate);
  state.counters["dropped"] = static_cast<double>((*s)->Dropped());
  state.counters["db_MiB"] = static_cast<double>((*s)->SizeBytes()) / (1 << 20);
  (void)(*s)->Close();
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_WriterSustained)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Free running: producers never wait; the writer keeps up or drops. The
// drop counter shows the rate at which the default queue starts to spill.
void BM_WriterFreeRunning(benchmark::State& state) {
  const std::string path = TempPath();
  auto s = Store::Open({.Path = path});
  if (!s) {
    state.SkipWithError(s.error().Message().c_str());
    return;
  }
  const Time t = Time::Now() - Hour;
  const int64_t gapNs = state.range(0);
  int64_t sent = 0;
  for (auto _ : state) {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000; i++) {
      (*s)->Record(MakeEvent(static_cast<int>(sent++), t));
      next += std::chrono::nanoseconds(gapNs);
      while (std::chrono::steady_clock::now() < next) {
      }
    }
  }
  (*s)->Flush();
  state.counters["offered/s"] =
      benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
  state.counters["dropped"] = static_cast<double>((*s)->Dropped());
  state.counters["written"] = static_cast<double>((*s)->Written());
  (void)(*s)->Close();
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_WriterFreeRunning)->Arg(20000)->Arg(5000)->Arg(2000)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(5);

// One Record on the query path (the event is built beforehand).
void BM_Record(benchmark::State& state) {
  const std::string path = TempPath();
  static std::unique_ptr<Store> s;
  if (state.thread_index() == 0) {
    auto o = Store::Open({.Path = path, .BufferBytes = int64_t{1 << 20} * static_cast<int64_t>(kEventBytes)});
    s = std::move(*o);
  }
  const decision::Event e = MakeEvent(state.thread_index(), Time::Now());
  for (auto _ : state) {
    decision::Event copy = e;
    s->Record(std::move(copy));
  }
  if (state.thread_index() == 0) {
    state.counters["dropped"] = static_cast<double>(s->Dropped());
    (void)s->Close();
    s.reset();
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
  }
}
BENCHMARK(BM_Record)->Threads(1)->Threads(4)->Iterations(200000);

}  // namespace
}  // namespace brisel::store

BENCHMARK_MAIN();
