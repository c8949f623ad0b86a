// links: brisel_uiapi brisel_platform brisel_config
// The interface's save road: a direct save (read, merge with the edit's
// base, keep steps, checks, validation, atomic write) should take under
// 5 ms; an elevated round trip through the real engine's -import-settings
// (request file, runas child, exit code, removal) under 250 ms. Runs on a
// simulated machine of its own; the engine is the built brisel-svc beside
// this build's bench folder (BRISEL_SVC names another).
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/platform/script.h"
#include "internal/platform/sessions.h"
#include "internal/platform/sim_testing.h"
#include "internal/uiapi/api.h"

namespace brisel::uiapi {
namespace {

std::string EnginePath() {
  if (const char* p = std::getenv("BRISEL_SVC")) return p;
  return DirName(DirName(platform::OwnExecutable().value())) + "/cmd/brisel-svc/brisel-svc";
}

// A settings file such as a person keeps: some blocked and allowed sites,
// a plan and the default groups.
config::Config Busy() {
  config::Config c = config::Default();
  for (int i = 0; i < 40; i++) c.Filtering.Block.push_back("blocked" + std::to_string(i) + ".example");
  for (int i = 0; i < 10; i++) c.Filtering.Allow.push_back("allowed" + std::to_string(i) + ".example");
  return c;
}

struct Machine {
  platform::ScopedMachine machine;
  std::string settings = config::DefaultPath().value();
  API api = API::New({.SettingsPath = settings, .DatabasePath = settings + ".db", .EnginePath = EnginePath()}).value();
  Machine() { (void)config::Save(settings, Busy()); }
};

void BM_DirectSave(benchmark::State& state) {
  Machine m;
  const config::Config base = Busy();
  int i = 0;
  for (auto _ : state) {
    config::Config edited = base;
    edited.Filtering.Block.push_back("new" + std::to_string(i++ % 2) + ".example");
    if (!m.api.SaveSettings(edited, "", base)) state.SkipWithError("the direct save failed");
  }
}
BENCHMARK(BM_DirectSave)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ElevatedRoundTrip(benchmark::State& state) {
  Machine m;
  const config::Config base = Busy();
  int i = 0;
  for (auto _ : state) {
    config::Config edited = base;
    edited.Filtering.Block.push_back("new" + std::to_string(i++ % 2) + ".example");
    if (Status st = m.api.SaveElevated(edited, "", base); !st) state.SkipWithError(st.error().Message().c_str());
  }
}
BENCHMARK(BM_ElevatedRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
}  // namespace brisel::uiapi

BENCHMARK_MAIN();
