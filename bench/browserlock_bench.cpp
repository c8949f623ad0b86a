// links: brisel_browserlock brisel_platform
// The cost of one browser sweep over 500 processes of 100 executables on a
// simulated machine: "cached" is the steady state of the engine's loop
// (every verdict kept, each executable only stat'ed), "cold" a sweeper's
// first sweep (every executable identified from its version resource and
// folder). The stop is a no-op here, so no process is harmed.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/browserlock/sweeper.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_testing.h"

namespace brisel::browserlock {
namespace {

struct Machine {
  platform::ScopedMachine m;
  std::vector<Process> procs;
  Machine() {
    log::SetLevel(log::Level::Warn);  // every sweep stops the same Opera processes
    for (int i = 0; i < 100; ++i) {
      // Mostly ordinary programs, a few listed browsers, some beside a
      // Chromium engine file.
      std::string name = i % 10 == 0 ? "opera.exe" : i % 10 == 1 ? "chrome.exe" : "tool" + std::to_string(i) + ".exe";
      std::string win = R"(C:\Program Files\App)" + std::to_string(i) + "\\" + name;
      std::string native = platform::ToNativePath(win).value();
      (void)MakeDirs(DirName(native));
      (void)WriteFileAtomic(native, "MZ not a real image");
      if (i % 7 == 0) (void)WriteFileAtomic(DirName(native) + "/chrome_elf.dll", "x");
      for (int k = 0; k < 5; ++k) procs.push_back({10000 + i * 5 + k, win});
    }
  }
  SweepHooks hooks() const {
    SweepHooks h;
    h.list = [this] { return Result<std::vector<Process>>(procs); };
    h.kill = [](const Process&) { return Ok(); };
    return h;
  }
};

void BM_SweepCached(benchmark::State& state) {
  Machine m;
  Sweeper s({}, m.hooks());
  (void)s.Sweep();
  for (auto _ : state) benchmark::DoNotOptimize(s.Sweep());
  state.counters["processes"] = static_cast<double>(m.procs.size());
}
BENCHMARK(BM_SweepCached)->Unit(benchmark::kMicrosecond);

void BM_SweepCold(benchmark::State& state) {
  Machine m;
  for (auto _ : state) {
    Sweeper s({}, m.hooks());
    benchmark::DoNotOptimize(s.Sweep());
  }
  state.counters["processes"] = static_cast<double>(m.procs.size());
}
BENCHMARK(BM_SweepCold)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brisel::browserlock

BENCHMARK_MAIN();
