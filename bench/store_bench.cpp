// links: brisel_store brisel_platform
// The statistics writer: what one Record costs the query path, and how
// many events a second the writer turns into rows with the queue at its
// default size (8192) and no drops, with the writer's processor time a
// written event. Real SQLite files under /tmp.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/store/store.h"

namespace brisel::store {
namespace {

std::string TempPath() {
  std::string tmpl = "/tmp/brisel-store-bench-XXXXXX";
  return std::string(mkdtemp(tmpl.data())) + "/brisel.db";
}

// Processor time in ms of this process's threads at the lowest priority
// (niceness 19): the store's writer, whatever the benchmark's own threads
// do meanwhile.
double WriterCpuMs() {
  double ms = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(t.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(rest), {}};
    // After the name: state is field 3, utime 14, stime 15, nice 19.
    if (f.size() > 16 && f[16] == "19") ms += (std::stod(f[11]) + std::stod(f[12])) * 1000.0 / sysconf(_SC_CLK_TCK);
  }
  return ms;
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
  // Every event of every run of this store, the first rounds included.
  state.counters["writer_us/event"] = WriterCpuMs() * 1000 / static_cast<double>((*s)->Written());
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
