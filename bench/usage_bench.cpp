// links: brisel_usage brisel_store brisel_platform brisel_uiapi brisel_config
// A year of a busy machine in the usage database: 50 programs and 40 sites
// in turn in every waking hour (07:00 to 23:00), sampled every 5 seconds
// into the tracker's own Accountant and written as the tracker writes (its
// buckets through Add, the names through SeeApps), then pruned after each
// day with a year's retention, as the tracker's hourly prune folds the
// hours that pass 31 days. The tracker writes every 30 s rather than once an
// hour; its writes add into the same hour rows, so the file is the same.
// Prints the file's size ("file_bytes", goal under 5 MB) and times one 30 s
// write (goal under 5 ms), the hourly prune (goal under 200 ms) and the
// year, month and day views of the usage screen, both the store's queries
// alone and the whole view the window asks for, which opens the file
// read-only for each request (goal under 50 ms each).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/base/log.h"
#include "internal/configfile/store.h"
#include "internal/uiapi/usage.h"
#include "internal/usage/accountant.h"
#include "internal/usage/store.h"

namespace brisel::usage {

namespace {

constexpr int kPrograms = 50, kSites = 40;
const Duration kYear = Hour * 24 * 366;

std::string Program(int i) { return "program" + std::to_string(i) + ".exe"; }
std::string Site(int i) { return "site" + std::to_string(i) + ".test"; }

// One waking hour as the tracker sees it: a sample every 5 s, a program
// in front for about 70 s and a site in the address bar for about 90 s in
// turn, so every program and site gets a share of the hour.
std::vector<Entry> HourOf(Time hour) {
  Accountant acc;
  for (int i = 0; i <= 720; i++) {
    Sample s;
    s.At = hour + Second * (5 * i);
    s.Exe = Program(i / 14 % kPrograms);
    s.Site = Site(i / 18 % kSites);
    s.Active = i < 720;  // the hour's last sample ends it
    acc.Observe(s);
  }
  return acc.Take();
}

}  // namespace

// The year's database, made once for every benchmark and removed at exit.
struct Year {
  std::string dir, path;
  std::unique_ptr<Store> store;
  Time now;
};

Year& TheYear() {
  static Year y = [] {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    log::SetLevel(log::Level::Warn);  // one fold a day would fill the output
    Year y;
    char tmpl[] = "/tmp/usage-bench-XXXXXX";
    y.dir = mkdtemp(tmpl);
    y.path = y.dir + "/usage.db";
    y.store = std::move(*Store::Open(y.path, false));
    y.now = Time::Local(2026, 12, 15, 12);
    const Context ctx = Context::Background();
    std::vector<AppInfo> apps;
    for (int i = 0; i < kPrograms; i++) apps.push_back({Program(i), "Program " + std::to_string(i), "C:\\p\\" + Program(i)});
    (void)y.store->SeeApps(ctx, apps, y.now);
    for (Time day = (y.now - kYear).StartOfDay(); day < y.now; day = (day + Hour * 36).StartOfDay()) {
      for (int h = 7; h < 23; h++) (void)y.store->Add(ctx, HourOf(day + Hour * h));
      (void)y.store->Prune(ctx, kYear, day + Hour * 23);
    }
    return y;
  }();
  return y;
}

namespace {

void Report(benchmark::State& state) {
  Year& y = TheYear();
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(y.path));
}

// One 30 s write: the accountant's buckets of six samples across a browser
// on one site and an editor, and both programs' names.
void BM_Flush(benchmark::State& state) {
  Year& y = TheYear();
  const Context ctx = Context::Background();
  const std::vector<AppInfo> names = {{"chrome.exe", "Google Chrome", "C:\\c\\chrome.exe"},
                                      {"editor.exe", "Editor", "C:\\e\\editor.exe"}};
  for (auto _ : state) {
    state.PauseTiming();
    Accountant acc;
    for (int i = 0; i <= 6; i++) {
      Sample s;
      s.At = y.now + Second * (5 * i);
      s.Exe = i < 3 ? "chrome.exe" : "editor.exe";
      s.Active = true;
      s.Site = i < 3 ? "news.test" : "";
      acc.Observe(s);
    }
    std::vector<Entry> entries = acc.Take();
    state.ResumeTiming();
    benchmark::DoNotOptimize(y.store->SeeApps(ctx, names, y.now));
    benchmark::DoNotOptimize(y.store->Add(ctx, entries));
  }
  Report(state);
}

void BM_HourlyPrune(benchmark::State& state) {
  Year& y = TheYear();
  const Context ctx = Context::Background();
  for (auto _ : state) benchmark::DoNotOptimize(y.store->Prune(ctx, kYear, y.now));
  Report(state);
}

// A view: its chart series, the programs' and sites' totals and the summary.
void View(benchmark::State& state, Duration span, std::string_view step) {
  Year& y = TheYear();
  const Context ctx = Context::Background();
  const Time from = y.now - span;
  for (auto _ : state) {
    benchmark::DoNotOptimize(y.store->Series(ctx, kApp, from, y.now, step));
    benchmark::DoNotOptimize(y.store->Totals(ctx, kApp, from, y.now));
    benchmark::DoNotOptimize(y.store->Totals(ctx, kSite, from, y.now));
    benchmark::DoNotOptimize(y.store->Summarise(ctx, from, y.now));
    if (step == "hour") benchmark::DoNotOptimize(y.store->Hourly(ctx, from, y.now));
  }
  Report(state);
}
void BM_YearView(benchmark::State& s) { View(s, Hour * 24 * 365, "month"); }
void BM_MonthView(benchmark::State& s) { View(s, Hour * 24 * 30, "day"); }
void BM_DayView(benchmark::State& s) { View(s, Hour * 24, "hour"); }

// The whole view the usage screen asks for, at the year's last noon, with
// measuring and website time on and the statistics off (the query log is
// another database's benchmark).
struct Noon final : Clock {
  Time Now() const override { return TheYear().now; }
};
void WholeView(benchmark::State& state, std::string_view kind, int64_t offset) {
  Year& y = TheYear();
  config::Config c = config::Default();
  c.Usage.Apps = true;
  c.Statistics.Enabled = false;
  const std::string settings = y.dir + "/settings.json";
  (void)config::Save(settings, c);
  static const Noon noon;
  uiapi::Options o;
  o.SettingsPath = settings;
  o.DatabasePath = y.dir + "/brisel.db";
  o.TimeSource = &noon;
  const uiapi::API api = *uiapi::API::New(o);
  const Context ctx = Context::Background();
  size_t points = 0;
  for (auto _ : state) {
    uiapi::UsageInfo u = kind.empty() ? uiapi::GetUsage(api, y.path, ctx, Hour * 24)
                                      : uiapi::GetUsagePeriod(api, y.path, ctx, kind, offset);
    points = u.series.size() + u.hourly.size();
    if (u.apps.empty()) state.SkipWithError("the view found no programs");
    benchmark::DoNotOptimize(u);
  }
  state.counters["points"] = static_cast<double>(points);
  Report(state);
}
void BM_ThisYearScreen(benchmark::State& s) { WholeView(s, "year", 0); }
void BM_LastMonthScreen(benchmark::State& s) { WholeView(s, "month", -1); }
void BM_YesterdayScreen(benchmark::State& s) { WholeView(s, "day", -1); }
void BM_Last24HoursScreen(benchmark::State& s) { WholeView(s, "", 0); }

BENCHMARK(BM_Flush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HourlyPrune)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThisYearScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LastMonthScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YesterdayScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Last24HoursScreen)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brisel::usage

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (!brisel::usage::TheYear().dir.empty()) std::filesystem::remove_all(brisel::usage::TheYear().dir, ec);
}
