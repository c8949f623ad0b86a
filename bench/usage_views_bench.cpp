// links: brisel_store brisel_platform brisel_config brisel_configfile
// The usage screen's views over the statistics database's site activity
// (bench/statsdb.h, kept under build/bench-data), as the window asks for
// them: the built interface program is started on the database and its
// "Usage" (24, 168 and 720 hours) and "UsagePeriod" (this day, week, month
// and year) methods are called over the page's loopback address. By
// default three databases side by side, each the long tail of a machine in
// use for eight days (200,000 names on a Zipf tail, a quarter of them
// blocked, 40 clients): 50,000 and 5,000,000 lookups, and 5,000,000 whose
// last day holds only the first hour after the machine was off; then, at
// 5,000,000 lookups, four histories of other shapes (statsdb.h): 500,000
// sites spread evenly over a week, a month whose last week is all
// blocked, a month that ended 25 hours ago, and one name for nine lookups
// in ten. Goal:
// under 50 ms median for every view at 5M, and the same as at 50k within
// twice. The per-user usage database is absent, so the program time is the
// warning alone and the figures are the site activity's. The program runs
// in New York time, so today holds hours of traffic. The program's first
// call is printed apart twice: made at once, and made a second after the
// program started, in a run of its own, as a person's first look at the
// screen comes after the program started at sign-in. Beside them, a
// dense day of a million names (also in Asia/Kathmandu, whose midnight is
// off the ten minutes), and the engine's start, the calls made at once,
// after a night off and after a stop that left no windows (statsdb.h).
//   ./build/bench/usage_views_bench [--rows N] [--shape month|week|tail|sparse|spread|blockedweek|stale|onename|denseday|nightoff] [--zone TZ] [--start nightoff|nowindows|midmove] [--calls N]
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/statsdb.h"
#include "bench/window.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/platform/sim_testing.h"

namespace brisel::bench {
namespace {

struct View {
  const char* name;
  const char* method;
  const char* args;
};
constexpr View kViews[] = {
    {"Usage(24)", "Usage", R"({"hours":24})"},
    {"Usage(168)", "Usage", R"({"hours":168})"},
    {"Usage(720)", "Usage", R"({"hours":720})"},
    {"UsagePeriod(\"day\")", "UsagePeriod", R"({"kind":"day","offset":0})"},
    {"UsagePeriod(\"week\")", "UsagePeriod", R"({"kind":"week","offset":0})"},
    {"UsagePeriod(\"month\")", "UsagePeriod", R"({"kind":"month","offset":0})"},
    {"UsagePeriod(\"year\")", "UsagePeriod", R"({"kind":"year","offset":0})"},
};

bool Measure(const StatsFile& f, int calls, std::vector<Figure>* out) {
  // Local time well behind UTC, so today and this week hold hours of the
  // database's traffic whenever in the day it was made; the engine's start
  // below (which keeps the calendar windows' sums) sees the same zone as
  // the interface, as the two programs of one machine do.
  setenv("TZ", f.zone.c_str(), 1);
  tzset();
  const std::string db = CachedStatsDatabase(BuildDir(), f.rows, f.traffic);
  if (db.empty() || !LeaveAsStopped(db, f)) return false;
  platform::ScopedMachine machine;
  const std::string settings = config::DefaultPath().value();
  config::Config c = config::Default();
  c.SetupAt = Time::Now();
  c.Usage.Sites = true;
  c.Statistics.Enabled = true;
  c.Statistics.QueryLog = true;
  if (!config::Save(settings, c)) return false;
  const std::vector<std::string> args = {"-config", settings, "-db", db, "-usage-db", machine.Root() + "/none/usage.db"};
  // The screen opened a second after the program started (it starts at
  // sign-in; its window's page loads before it asks), in a run of its own.
  double later = 0;
  if (f.start == Start::kRunning) {
    Window w;
    if (!w.Start(InterfaceProgram(), args)) return false;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    (void)w.Call(kViews[0].method, kViews[0].args, &later);
  }
  Window w;
  const auto start = std::chrono::steady_clock::now();
  if (!w.Start(InterfaceProgram(), args)) return false;
  // After a stop: the engine starts as the window does.
  EngineStart engine(db, f);
  // The window's start: from the program's launch to its address printed
  // and the launch code traded, which reading ahead must not slow.
  const double started = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  double first = -1;
  for (const View& v : kViews) {
    std::vector<double> t;
    const double cpu0 = w.CpuMs();
    for (int i = 0; i < calls; i++) {
      double ms = 0;
      const std::string body = w.Call(v.method, v.args, &ms);
      if (body.find("\"result\"") == std::string::npos) {
        std::fprintf(stderr, "%s failed: %.300s\n", v.name, body.c_str());
        return false;
      }
      if (body.find("\"activeMinutes\"") == std::string::npos) std::fprintf(stderr, "%s showed no site\n", v.name);
      if (first < 0) first = ms;
      t.push_back(ms);
    }
    out->push_back({v.name, SpreadOf(t), (w.CpuMs() - cpu0) / calls});
  }
  // The person's first look at the screen: the program's first call, which
  // finds the file open or opens it.
  out->push_back({"the first call (Usage(24)), at once", {first, first, first}});
  out->push_back({"the first call (Usage(24)), a second after the start", {later, later, later}});
  out->push_back({"the program's start, to its address and the launch code traded", {started, started, started}});
  const double moved = engine.seconds() * 1000;
  out->push_back({"the engine's start, to its windows in place (0: no start)", {moved, moved, moved}});
  return true;
}

}  // namespace
}  // namespace brisel::bench

int main(int argc, char** argv) {
  using namespace brisel::bench;
  return SideBySide(argc, argv, 20, Traffic::kTail, Measure);
}
