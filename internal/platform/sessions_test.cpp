// The simulated sessions: the table scripted by tests, programs really
// started in a session with pipes, and each session's scripted desktop.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/platform/desktop.h"
#include "internal/platform/script.h"
#include "internal/platform/sessions.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

// Runs the shell script in a session and gives its whole output.
std::string RunIn(uint32_t session, const std::string& script, bool with_input, const std::string& input = "") {
  auto p = StartInSession(session, RunAs::kSystem, "/bin/sh", {"-c", script}, with_input);
  EXPECT_TRUE(p) << p.error().Message();
  if (!p) return "";
  if (with_input) {
    const std::string line = input + "\n";
    EXPECT_EQ(write(p->In(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(p->Out(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  p->Close();
  return out;
}

TEST(SimSessions, TableAndConnectState) {
  ScopedMachine m;
  ASSERT_TRUE(script::SignInSession(1, "alice"));
  ASSERT_TRUE(script::SignInSession(2, "bob"));
  EXPECT_TRUE(IsWinError(script::SignInSession(1, "alice").error(), kErrorAlreadyExists));
  ASSERT_TRUE(script::SetSessionState(2, kWTSDisconnected));
  auto all = Sessions();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, 0u);
  EXPECT_EQ((*all)[1].user, "alice");
  EXPECT_EQ((*all)[2].state, kWTSDisconnected);
  ASSERT_TRUE(script::SignOutSession(1));
  EXPECT_EQ(Sessions()->size(), 2u);
  ASSERT_TRUE(script::FailWith("WTSEnumerateSessions", kErrorAccessDenied));
  EXPECT_FALSE(Sessions());
}

// The program learns its session, inherits nothing but its pipe ends (0, 1
// and 2), and reads its input pipe.
TEST(SimSessions, StartsARealProgramInASessionWithPipes) {
  ScopedMachine m;
  ASSERT_TRUE(script::SignInSession(1, "alice"));
  EXPECT_EQ(RunIn(1, "echo $BRISEL_SIM_SESSION; ls /proc/self/fd | sort -n | tr '\\n' ' '", false),
            "1\n0 1 2 3 ");  // 3 is ls's own listing of the folder
  EXPECT_EQ(RunIn(1, "read x; echo got $x; echo err >&2", true, "hello"), "got hello\nerr\n");
  auto none = StartInSession(7, RunAs::kSignedInUser, "/bin/true", {}, false);
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsWinError(none.error(), 1008));
  auto missing = StartInSession(1, RunAs::kSystem, m.Root() + "/no-such.exe", {}, false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsWinError(missing.error(), kErrorFileNotFound));
}

TEST(SimSessions, StopEndsTheProgram) {
  ScopedMachine m;
  ASSERT_TRUE(script::SignInSession(1, "alice"));
  auto p = StartInSession(1, RunAs::kSystem, "/bin/sleep", {"30"}, false);
  ASSERT_TRUE(p);
  const pid_t pid = static_cast<pid_t>(p->Pid());
  EXPECT_EQ(kill(pid, 0), 0);
  p->Stop();
  EXPECT_NE(kill(pid, 0), 0);
}

// The desktop a session's programs see is the one scripted for it; another
// session (here this process's own, 0) sees nothing.
TEST(SimSessions, ScriptedDesktop) {
  ScopedMachine m;
  ASSERT_TRUE(script::SignInSession(1, "alice"));
  ASSERT_TRUE(script::SetForeground(1, {.hwnd = 42, .pid = 1234, .title = "Videos", .address_bar = "https://v.test/"}));
  ASSERT_TRUE(script::SetIdle(1, Second * 90));
  ASSERT_TRUE(script::SetDisplayRequired(1, true));
  ASSERT_TRUE(script::SetSessionLocked(1, true));
  EXPECT_EQ(ForegroundWindow(), 0u);
  EXPECT_TRUE(DesktopLocked());
  EXPECT_EQ(SendKeys({{17, false}}), 0u);
  setenv("BRISEL_SIM_SESSION", "1", 1);
  EXPECT_EQ(ForegroundWindow(), 42u);
  EXPECT_EQ(WindowProcess(42), 1234u);
  EXPECT_EQ(WindowTitle(42), "Videos");
  EXPECT_EQ(AddressBarText(42).value_or(""), "https://v.test/");
  EXPECT_TRUE(IsWinError(AddressBarText(43).error(), kUIAElementNotAvailable));
  auto idle = IdleMilliseconds();
  ASSERT_TRUE(idle);
  EXPECT_GE(*idle, 90000u);
  EXPECT_LT(*idle, 120000u);
  EXPECT_TRUE(DesktopLocked());
  EXPECT_EQ(ExecutionState().value_or(0), kDisplayRequired);
  EXPECT_EQ(SendKeys({{17, false}, {87, false}}), 2u);
  unsetenv("BRISEL_SIM_SESSION");
  auto keys = script::KeysSent(1);
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (std::vector<script::SentKey>{{42, {17, false}}, {42, {87, false}}}));
}

}  // namespace
}  // namespace brisel::platform
