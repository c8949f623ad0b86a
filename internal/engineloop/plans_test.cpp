// The plans watch over injected time: windows opening and closing re-apply
// program blocks and flush names, running copies of blocked programs are
// closed (real child processes), a pause lifts the programs, and a program
// that may never be blocked is left running and said once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "internal/engineloop/loops.h"
#include "internal/engineloop/plans_watch.h"
#include "internal/engineloop/testing_host.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/program.h"

namespace brisel::engineloop {
namespace {

using testing::FakeClock;
using testing::LocalSettings;
using testing::LogCapture;
using testing::TestHost;
using Calls = std::vector<std::string>;

// Tuesday 10 March 2026, a minute before the office plan opens.
const Time kBefore = Time::Local(2026, 3, 10, 8, 59, 0);

// A real child running a copy of sleep under the file name.
pid_t startProgram(const std::string& dir, const std::string& name) {
  return testsupport::StartProgram(dir + "/" + name);
}

// Whether the child ended: waited for as long as a loaded machine needs
// where it should end, and for a second's grace where it should not.
bool ended(pid_t pid, bool expected) {
  auto gone = [pid] { return waitpid(pid, nullptr, WNOHANG) == pid; };
  return testsupport::Eventually(gone, expected ? 20 : 1);
}

void reap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

config::Config officePlan(std::vector<std::string> apps) {
  config::Config c = LocalSettings();
  config::Plan p;
  p.ID = "office";
  p.Name = "Office";
  p.On = true;
  p.When = "block_during";
  p.Windows = {{{"mon", "tue", "wed", "thu", "fri"}, "09:00", "17:00"}};
  p.Apps = std::move(apps);
  c.Plans = {p};
  return c;
}

TEST(PlansWatch, WindowOpensAndCloses) {
  TestHost host;
  FakeClock clock(kBefore);
  Loops loops(host, host.state, host.Opts(&clock));
  PlansWatch plans(loops, host, host.state);
  const std::string game = "game" + std::to_string(getpid()) + ".exe";
  host.state.SetSettings(officePlan({game}));
  const Context ctx = Context::Background();
  PlanPass pass;

  struct Step {
    std::string name;
    Time at;
    Calls want;
    bool closes;
    bool logsChange;
  };
  const std::vector<Step> steps = {
      {"first pass before the window: only records", kBefore, {}, false, false},
      {"the window opens", kBefore + Minute + Second * 20, {"ApplyApps", "FlushNames"}, true, true},
      {"still open: a copy started again is closed, nothing re-applied", kBefore + Minute * 30, {}, true, false},
      {"the window closes", Time::Local(2026, 3, 10, 17, 0, 10), {"ApplyApps", "FlushNames"}, false, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    pid_t pid = startProgram(host.Dir(), game);
    host.calls.Take();
    LogCapture logs;
    clock.Set(s.at);
    plans.Pass(ctx, &pass);
    EXPECT_EQ(host.calls.Take(), s.want);
    EXPECT_EQ(ended(pid, s.closes), s.closes);
    EXPECT_EQ(logs.Has("closed an application a blocking plan blocks"), s.closes) << logs.All();
    EXPECT_EQ(logs.Has("blocking plans changed"), s.logsChange) << logs.All();
    reap(pid);
  }
}

TEST(PlansWatch, PauseLiftsProgramsAndClosesNothing) {
  TestHost host;
  const Time open = kBefore + Hour;
  FakeClock clock(open);
  Loops loops(host, host.state, host.Opts(&clock));
  PlansWatch plans(loops, host, host.state);
  const std::string game = "pausegame" + std::to_string(getpid()) + ".exe";
  config::Config c = officePlan({game});
  host.state.SetSettings(c);
  PlanPass pass;
  plans.Pass(Context::Background(), &pass);
  EXPECT_EQ(pass.apps, std::vector<std::string>{game});

  c.Filtering.PauseUntil = open + Minute * 10;
  host.state.SetSettings(c);
  pid_t pid = startProgram(host.Dir(), game);
  host.calls.Take();
  LogCapture logs;
  clock.Advance(Second * 20);
  plans.Pass(Context::Background(), &pass);
  EXPECT_EQ(host.calls.Take(), Calls{"ApplyApps"});
  EXPECT_FALSE(ended(pid, false));
  EXPECT_FALSE(logs.Has("blocking plans changed")) << logs.All();
  reap(pid);
}

// A plan may name a program that must keep running (Windows' own, the
// recovery tools, Brisel's programs): it is never closed, and the refusal
// is logged once, not at every pass.
TEST(PlansWatch, NeverClosesProgramsThatMayNeverBeBlocked) {
  LogCapture logs;
  TestHost host;
  FakeClock clock(kBefore + Hour);
  Loops loops(host, host.state, host.Opts(&clock));
  PlansWatch plans(loops, host, host.state);
  host.state.SetSettings(officePlan({"taskmgr.exe"}));
  pid_t pid = startProgram(host.Dir(), "taskmgr.exe");
  PlanPass pass;
  for (int i = 0; i < 3; i++) {
    plans.Pass(Context::Background(), &pass);
    clock.Advance(Second * 20);
  }
  EXPECT_FALSE(ended(pid, false));
  EXPECT_EQ(logs.Count("a blocking plan names a program that may never be blocked"), 1) << logs.All();
  EXPECT_FALSE(logs.Has("closed an application")) << logs.All();
  reap(pid);
}

}  // namespace
}  // namespace brisel::engineloop
