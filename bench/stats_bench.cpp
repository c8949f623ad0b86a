// links: brisel_uiapi brisel_store brisel_platform brisel_config brisel_configfile
// The dashboard's statistics (bench/statsdb.h, kept under build/bench-data)
// measured as the window makes its calls: the built interface program is
// started on the database and its "Dashboard" method is called over the
// page's loopback address, the first call apart (it opens the file) and
// then every call of a refresh (goal: median under 20 ms, 99th percentile
// under 50 ms, whatever the window holds). By default three databases side
// by side, each the long tail of a machine in use for eight days (200,000
// names on a Zipf tail, a quarter of them blocked, 40 clients): 50,000 and
// 5,000,000 lookups, and 5,000,000 whose last day holds only the first
// hour after the machine was off, fewer than ten names blocked; then, at
// 5,000,000 lookups, the four histories of other shapes of statsdb.h.
// Beside them, a dense day of a million names (also in Asia/Kathmandu),
// and the engine's start, the reads made at once, after a night off and
// after a stop that left no windows. Beside it,
// the same reads inside this process, the activity list's
// RecentQueries(200), the notice feed's BlockedSince with nothing new, and
// the window's "Health" and "Setup" calls (goal under 200 ms).
//   ./build/bench/stats_bench [--rows N] [--shape month|week|tail|sparse|spread|blockedweek|stale|onename|denseday|nightoff] [--zone TZ] [--start nightoff|nowindows|midmove] [--calls N]
// With --first-start, the first start on an older file with a person
// browsing instead: a copy of the database without its tallies (as an
// engine from before them left it) opened as the engine opens it while a
// person looks up new names at 30 and at 1,000 a second, through the build
// of the tallies and their windows and 5 s after; every lookup must be in
// the query log (goal: none lost). By default 5,000,000 lookups of the
// spread shape (500,000 sites over 7 days).
//   ./build/bench/stats_bench --first-start [--rows N] [--shape S]
#include <stdlib.h>
#include <time.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/statsdb.h"
#include "bench/window.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/platform/sim_testing.h"
#include "internal/uiapi/dashboard.h"
#include "internal/uiapi/stats.h"

namespace brisel::bench {
namespace {

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wall times of n calls; *cpu gets the median processor time of one (this
// thread's), which a loaded machine does not inflate.
std::vector<double> Times(int n, const std::function<void()>& f, double* cpu) {
  std::vector<double> out, used;
  for (int i = 0; i < n; i++) {
    const double c0 = ThreadCpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    used.push_back(ThreadCpuMs() - c0);
  }
  *cpu = SpreadOf(used).median;
  return out;
}

// The window's calls of one method, after the first; *cpu gets the
// program's processor time a call.
Spread Calls(const Window& w, const char* method, int n, double* first, double* cpu) {
  std::vector<double> t;
  double cpu0 = w.CpuMs();
  for (int i = 0; i <= n; i++) {
    double ms = 0;
    const std::string body = w.Call(method, "[]", &ms);
    if (body.find("\"result\"") == std::string::npos) std::fprintf(stderr, "%s failed: %.200s\n", method, body.c_str());
    if (i == 0 && first) {
      *first = ms;
      cpu0 = w.CpuMs();
    }
    if (i > 0 || !first) t.push_back(ms);
  }
  *cpu = (w.CpuMs() - cpu0) / static_cast<double>(t.size());
  return SpreadOf(t);
}

bool Measure(const StatsFile& f, int calls, std::vector<Figure>* out) {
  // The zone usage_views_bench runs in, which share the files: the engine's
  // start below keeps the calendar windows of the machine's zone.
  setenv("TZ", f.zone.c_str(), 1);
  tzset();
  const std::string db = CachedStatsDatabase(BuildDir(), f.rows, f.traffic);
  if (db.empty() || !LeaveAsStopped(db, f)) return false;
  // After a stop: the engine starts as the reads begin.
  EngineStart engine(db, f);
  platform::ScopedMachine machine;
  const std::string settings = config::DefaultPath().value();
  config::Config c = config::Default();
  c.SetupAt = Time::Now();  // set up already, as on a machine in use
  if (!config::Save(settings, c)) return false;
  {
    const uiapi::API api = uiapi::API::New({.SettingsPath = settings, .DatabasePath = db, .EnginePath = ""}).value();
    const Context ctx = Context::Background();
    (void)uiapi::readStats(api, ctx, c, Hour * 24);  // opens the kept store
    double cpu = 0;
    const auto reads = Times(
        calls,
        [&] {
          if (!uiapi::readStats(api, ctx, c, Hour * 24).Warnings.empty()) std::fprintf(stderr, "warning\n");
        },
        &cpu);
    out->push_back({"in process: the dashboard's statistics reads", SpreadOf(reads), cpu});
    const auto dash = Times(calls, [&] { (void)uiapi::GetDashboard(api); }, &cpu);
    out->push_back({"in process: GetDashboard", SpreadOf(dash), cpu});
    const auto recent = Times(calls, [&] { (void)uiapi::RecentQueries(api, ctx, 200); }, &cpu);
    out->push_back({"in process: RecentQueries(200)", SpreadOf(recent), cpu});
    const auto blocked = Times(calls, [&] { (void)uiapi::BlockedSince(api, ctx, Time::Now()); }, &cpu);
    out->push_back({"in process: BlockedSince, nothing new", SpreadOf(blocked), cpu});
  }
  Window w;
  if (!w.Start(InterfaceProgram(), {"-config", settings, "-db", db})) return false;
  double first = 0, cpu = 0;
  const Spread dash = Calls(w, "Dashboard", calls, &first, &cpu);
  out->push_back({"window: first Dashboard call", {first, first, first}});
  out->push_back({"window: Dashboard call", dash, cpu});
  const Spread health = Calls(w, "Health", std::max(5, calls / 10), nullptr, &cpu);
  out->push_back({"window: Health call", health, cpu});
  const Spread setup = Calls(w, "Setup", std::max(5, calls / 10), nullptr, &cpu);
  out->push_back({"window: Setup call", setup, cpu});
  const double moved = engine.seconds() * 1000;
  out->push_back({"the engine's start, to its windows in place (0: no start)", {moved, moved, moved}});
  return true;
}

// Rows of the query log whose name ends in suffix; -1 when unreadable.
int64_t RowsEndingIn(const std::string& path, const std::string& suffix) {
  sqlite3* c = nullptr;
  int64_t n = -1;
  const std::string sql = "SELECT count(*) FROM queries WHERE domain LIKE '%" + suffix + "'";
  sqlite3_stmt* q = nullptr;
  if (sqlite3_open_v2(path.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(c, sql.c_str(), -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
    n = sqlite3_column_int64(q, 0);
  }
  sqlite3_finalize(q);
  sqlite3_close(c);
  return n;
}

// One first start at rate lookups a second on a fresh copy of db without
// its tallies; prints a row of the table.
bool FirstStart(const std::string& db, int64_t rows, int rate) {
  const std::string copy = db + ".first-start";
  for (const char* suffix : {"", "-wal", "-shm", "-tallies", "-tallies-wal", "-tallies-shm"}) {
    std::filesystem::remove(copy + suffix);
  }
  std::filesystem::copy_file(db, copy);
  {
    sqlite3* c = nullptr;
    if (sqlite3_open_v2(copy.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(c, "DELETE FROM meta WHERE key IN ('tallies_mark', 'not_recorded', 'not_recorded_since')",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "could not make the older file\n");
      return false;
    }
    sqlite3_close(c);
  }
  const Time t0 = Time::Now();
  auto s = store::Store::Open({.Path = copy, .Retention = Hour * 24 * 31, .MaxRows = rows});
  if (!s) {
    std::fprintf(stderr, "opening: %s\n", s.error().Message().c_str());
    return false;
  }
  // The person: new names at the rate, paced by the clock.
  std::atomic<bool> stop{false};
  std::atomic<int64_t> sent{0};
  std::thread person([&] {
    const auto start = std::chrono::steady_clock::now();
    decision::Event e;
    e.Action = std::string(decision::ActionNone);
    e.Client = "192.168.1.20";
    e.QType = 1;
    for (int64_t i = 0; !stop.load();) {
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      for (const auto due = static_cast<int64_t>(secs * rate); i < due; i++) {
        e.Time = Time::Now();
        e.Domain = fmt::format("p{}.first-start.test", i);
        (*s)->Record(e);
      }
      sent.store(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  (*s)->Flush();  // after the build of the tallies and their windows
  const double built = (Time::Now() - t0).Seconds();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  stop.store(true);
  person.join();
  (*s)->Flush();
  const uint64_t dropped = (*s)->Dropped();
  (void)(*s)->Close();
  const int64_t recorded = RowsEndingIn(copy, ".first-start.test");
  const int64_t n = sent.load();
  std::printf("| %d a second | %.0f s | %lld | %lld | %llu | %.2f %% |\n", rate, built, static_cast<long long>(n),
              static_cast<long long>(recorded), static_cast<unsigned long long>(dropped),
              n > 0 ? 100.0 * static_cast<double>(n - recorded) / static_cast<double>(n) : 0.0);
  std::fflush(stdout);
  for (const char* suffix : {"", "-wal", "-shm", "-tallies", "-tallies-wal", "-tallies-shm"}) {
    std::filesystem::remove(copy + suffix);
  }
  return true;
}

int FirstStarts(int argc, char** argv) {
  (void)BuildDir();
  int64_t rows = 5'000'000;
  for (int i = 1; i + 1 < argc; i++) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoll(argv[i + 1]);
  }
  const Traffic shape = TrafficOf(argc, argv, Traffic::kSpread);
  const std::string db = CachedStatsDatabase(BuildDir(), rows, shape);
  if (db.empty()) return 1;
  std::printf("first start on %s without tallies\n\n", LabelOf(rows, shape).c_str());
  std::printf("| person's lookups | tallies and windows built after | sent | in the query log | not recorded | lost |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (int rate : {30, 1000}) {
    if (!FirstStart(db, rows, rate)) return 1;
  }
  return 0;
}

}  // namespace
}  // namespace brisel::bench

int main(int argc, char** argv) {
  using namespace brisel::bench;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--first-start") == 0) return FirstStarts(argc, argv);
  }
  return SideBySide(argc, argv, 100, Traffic::kTail, Measure);
}
