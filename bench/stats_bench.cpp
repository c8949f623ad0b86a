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
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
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

}  // namespace
}  // namespace brisel::bench

int main(int argc, char** argv) {
  using namespace brisel::bench;
  return SideBySide(argc, argv, 100, Traffic::kTail, Measure);
}
