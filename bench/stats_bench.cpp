// links: brisel_uiapi brisel_store brisel_platform brisel_config
// The interface's statistics reads on a month of a busy machine: a
// 1,000,000-row statistics database made through the store's own writer
// (30 days, about 1,400 lookups an hour, one in six blocked), then the
// dashboard's statistics reads (goal under 100 ms), the whole GetDashboard
// on the simulated machine (under 150 ms), RecentQueries(200) (under
// 10 ms) and BlockedSince with nothing new (under 5 ms). Each read opens
// the file read-only and closes it again, as the interface does.
//   ./build/bench/stats_bench [--rows N]
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/statsdb.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/platform/sim_testing.h"
#include "internal/store/store.h"
#include "internal/uiapi/dashboard.h"
#include "internal/uiapi/stats.h"

namespace brisel::uiapi {
namespace {

int64_t gRows = 1'000'000;

void MakeDatabase(const std::string& path) { bench::MakeStatsDatabase(path, gRows); }

struct Machine {
  platform::ScopedMachine machine;
  std::string settings = config::DefaultPath().value();
  std::string db = DirName(settings) + "/brisel.db";
  API api = API::New({.SettingsPath = settings, .DatabasePath = db, .EnginePath = ""}).value();
  Machine() {
    (void)config::Save(settings, config::Default());
    const auto t0 = Time::Now();
    MakeDatabase(db);
    std::fprintf(stderr, "made %lld rows in %.1f s (%.0f MB)\n", static_cast<long long>(gRows),
                 (Time::Now() - t0).Seconds(), static_cast<double>(std::filesystem::file_size(db)) / 1e6);
  }
};

Machine& M() {
  static Machine* m = new Machine();
  return *m;
}

void BM_DashboardStatistics(benchmark::State& st) {
  Machine& m = M();
  const config::Config c = m.api.Settings().value();
  for (auto _ : st) {
    StatsView v = readStats(m.api, Context::Background(), c, Hour * 24);
    if (!v.Warnings.empty()) st.SkipWithError(v.Warnings[0].c_str());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DashboardStatistics)->Unit(benchmark::kMillisecond);

void BM_GetDashboard(benchmark::State& st) {
  Machine& m = M();
  for (auto _ : st) benchmark::DoNotOptimize(GetDashboard(m.api));
}
BENCHMARK(BM_GetDashboard)->Unit(benchmark::kMillisecond);

void BM_RecentQueries200(benchmark::State& st) {
  Machine& m = M();
  for (auto _ : st) {
    auto r = RecentQueries(m.api, Context::Background(), 200);
    if (!r || r->size() != 200) st.SkipWithError("recent queries failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RecentQueries200)->Unit(benchmark::kMillisecond);

void BM_BlockedSinceNothingNew(benchmark::State& st) {
  Machine& m = M();
  for (auto _ : st) {
    auto r = BlockedSince(m.api, Context::Background(), Time::Now());
    if (!r) st.SkipWithError(r.error().Message().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BlockedSinceNothingNew)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brisel::uiapi

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i++) {
    if (std::strcmp(argv[i], "--rows") == 0) brisel::uiapi::gRows = std::atoll(argv[i + 1]);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
