// The built brisel as a person runs it, on a machine of its own: a second
// start hands over and exits, a blocked launch explains itself, a bad flag
// exits 2, the window's page answers only its own calls, its tray is read
// and chosen from a shell with brisel-sim, and a machine with no engine is
// named on the terminal.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <filesystem>
#include <sys/un.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "cmd/brisel/instance.h"
#include "cmd/brisel/run.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/limits/limits.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/interface_window.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

using svc::testing::Background;
using svc::testing::RunProgram;

std::string UiBinary() { return std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/brisel"; }
std::string SimBinary() { return std::string(BRISEL_BINARY_DIR) + "/internal/platform/brisel-sim"; }

class UiE2E : public testsupport::TempDirTest {
 protected:
  std::optional<platform::WindowState> Window() {
    auto w = platform::script::InterfaceWindow();
    return w ? *w : std::nullopt;
  }
  bool Visible() {
    auto w = Window();
    return w && w->visible;
  }
  platform::ScopedMachine machine_;
};

TEST_F(UiE2E, ASecondStartShowsTheFirstsWindow) {
  Background first({"-background"}, machine_.Root(), Path("ui.log"), UiBinary());
  ASSERT_TRUE(first.WaitForLog("msg=\"ui started\"")) << first.Log();
  ASSERT_TRUE(Window());
  EXPECT_FALSE(Window()->visible) << "-background starts with no window";
  EXPECT_EQ(Window()->width, 1536) << "fitted to the 1920 x 1080 screen";

  auto again = RunProgram({UiBinary(), "-background"}, machine_.Root());
  EXPECT_EQ(again.Code, 0) << again.Err;
  EXPECT_FALSE(Visible()) << "a second login start stays silent";

  auto shown = RunProgram({UiBinary(), "-view", "apps"}, machine_.Root());
  EXPECT_EQ(shown.Code, 0) << shown.Err;
  EXPECT_TRUE(testsupport::Eventually([&] { return Visible(); })) << first.Log();
  EXPECT_FALSE(first.Exited());
  EXPECT_EQ(first.Stop(SIGTERM), 0) << first.Log();
}

// Started on a machine with no engine, as a brisel started without the
// run's BRISEL_SIM_ROOT is, the terminal says which machine it opened and
// that no engine is installed there.
TEST_F(UiE2E, AMachineWithNoEngineIsNamed) {
  Background ui({"-background"}, machine_.Root(), Path("ui.log"), UiBinary());
  ASSERT_TRUE(ui.WaitForLog("msg=\"ui started\"")) << ui.Log();
  EXPECT_NE(ui.Log().find("Brisel opened the simulated machine at " + machine_.Root() +
                          ", and no engine is installed there"),
            std::string::npos)
      << ui.Log();
  EXPECT_NE(ui.Log().find(NoEngineNote(machine_.Root())), std::string::npos) << ui.Log();
  EXPECT_EQ(ui.Stop(SIGTERM), 0) << ui.Log();
}

// Sends raw bytes to the running instance's socket as the account uid;
// true when the connection was accepted.
bool SendAs(uid_t uid, const std::string& bytes) {
  const std::string path = InstanceDir() + "/s";
  const pid_t pid = fork();
  if (pid == 0) {
    if (uid != geteuid() && setuid(uid) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), a.sun_path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(2);
    (void)!write(fd, bytes.data(), bytes.size());
    shutdown(fd, SHUT_WR);
    char b[8];
    (void)!read(fd, b, sizeof b);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(UiE2E, TheHandOffOnlyShowsTheWindowOfTheSameAccount) {
  Background first({"-background"}, machine_.Root(), Path("ui.log"), UiBinary());
  ASSERT_TRUE(first.WaitForLog("msg=\"ui started\"")) << first.Log();
  // Another account cannot reach the private folder at all; even if it
  // could, its peer credentials are not this account's.
  if (geteuid() == 0) {
    EXPECT_FALSE(SendAs(65534, R"({"args":[],"cwd":"/"})"));
  }
  // An oversized message is dropped unread.
  SendAs(geteuid(), R"({"args":[")" + std::string(70 * 1024, 'a') + R"("],"cwd":"/"})");
  EXPECT_FALSE(Visible());
  // A message is only ever a request to show the window.
  ASSERT_TRUE(SendAs(geteuid(), R"({"args":["-config","/tmp/elsewhere.json","-view","x"],"cwd":"/"})"));
  EXPECT_TRUE(testsupport::Eventually([&] { return Visible(); }));
  EXPECT_EQ(first.Log().find("elsewhere"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(stat(InstanceDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(first.Stop(SIGTERM), 0) << first.Log();
}

// Fault mended: every start left its single-instance folder (its lock and
// socket) in the temporary folder after it ended, outside the simulated
// machine. An interface that ends removes it, and the next start makes it
// afresh; a start beside it still hands over.
TEST_F(UiE2E, AnEndedInterfaceLeavesNoFolderBehind) {
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    Background first({"-background"}, machine_.Root(), Path("ui.log"), UiBinary());
    ASSERT_TRUE(first.WaitForLog("msg=\"ui started\"")) << first.Log();
    EXPECT_TRUE(std::filesystem::exists(InstanceDir() + "/s"));
    auto again = RunProgram({UiBinary(), "-background"}, machine_.Root());
    EXPECT_EQ(again.Code, 0) << again.Err;
    EXPECT_EQ(first.Stop(SIGTERM), 0) << first.Log();
    for (const std::string& dir : InstanceDirs()) EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
  }
}

TEST_F(UiE2E, BadFlagsAndBlockedLaunches) {
  auto bad = RunProgram({UiBinary(), "-nope"}, machine_.Root());
  EXPECT_EQ(bad.Code, 2);
  EXPECT_NE(bad.Err.find("flag provided but not defined: -nope"), std::string::npos) << bad.Err;

  auto games = RunProgram({UiBinary(), "-blocked-launch", "\"C:\\Games\\x.exe\"", "-foo"}, machine_.Root());
  EXPECT_EQ(games.Code, 0) << games.Err;
  auto seen = platform::script::WindowHistory();
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->boxes.size(), 1u);
  EXPECT_EQ(seen->boxes[0].text,
            "x.exe is blocked by Brisel.\n\nOpen Brisel and look at the Apps page to change this. If a settings "
            "password is set, you will need it.");
  EXPECT_EQ(seen->boxes[0].caption, "Brisel");
  EXPECT_EQ(seen->boxes[0].style, platform::kMessageBoxInfoSystemModal);
  EXPECT_FALSE(FileExists(JoinPath(machine_.Root(), "Users"))) << "no log or window in this mode";

  // Where nobody sits at the session, a box would hang the launch.
  ASSERT_TRUE(platform::script::SetInteractive(false));
  auto unseen = RunProgram({UiBinary(), "-blocked-launch", "C:\\x\\opera.exe"}, machine_.Root());
  EXPECT_EQ(unseen.Code, 0);
  EXPECT_NE(unseen.Err.find("Opera is blocked by Brisel."), std::string::npos) << unseen.Err;
  EXPECT_EQ(platform::script::WindowHistory()->boxes.size(), 1u) << "no box where nobody can see it";
}

TEST_F(UiE2E, ABlockedLaunchOverItsDailyLimitSaysSo) {
  // The ledger's day is the local day: pin the zone for this process and the
  // child alike.
  setenv("TZ", "UTC", 1);
  tzset();
  auto path = config::DefaultPath();
  ASSERT_TRUE(path);
  config::Config c = config::Default();
  c.Limits.Enabled = true;
  c.Limits.Rules = {{"game.exe", "", "Games", "", 90, 90}};
  ASSERT_TRUE(config::Save(*path, c));
  limits::Ledger l;
  const Time now = Time::Now();
  l.Roll(now);
  l.Used["game.exe"] = 91 * 60 * 1000;
  ASSERT_TRUE(limits::Write(DirName(*path), l));
  if (limits::Ledger probe = l; probe.Roll(Time::Now())) GTEST_SKIP() << "the day turned while the test ran";

  auto r = RunProgram({UiBinary(), "-blocked-launch", "C:\\Games\\GAME.EXE"}, machine_.Root());
  EXPECT_EQ(r.Code, 0) << r.Err;
  auto seen = platform::script::WindowHistory();
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->boxes.size(), 1u);
  EXPECT_TRUE(seen->boxes[0].text.starts_with("Games has had its time for today (1h 30m).\n\nIt opens again tomorrow."))
      << seen->boxes[0].text;
}

// The tray of the running program as brisel-sim shows it, one item a line
// with what is disabled marked, and its items chosen from the shell as a
// click would: a pause and a resume land in the settings, the menu follows,
// "Quit Brisel" ends the program and its icon; an item the menu does not
// show or shows disabled is refused with exit code 1.
TEST_F(UiE2E, TheRunningProgramsTrayIsReadAndChosenFromAShell) {
  const std::string settings = config::DefaultPath().value();
  config::Config c = config::Default();
  c.SetupAt = Time::Now();
  c.Protection.Pauses.MaxMinutes = 60;
  ASSERT_TRUE(config::Save(settings, c));
  Background ui({"-background"}, machine_.Root(), Path("ui.log"), UiBinary());
  ASSERT_TRUE(ui.WaitForLog("msg=\"ui started\"")) << ui.Log();
  auto sim = [&](std::vector<std::string> args) {
    args.insert(args.begin(), SimBinary());
    return RunProgram(args, machine_.Root());
  };
  auto pausedUntil = [&] {
    config::Config now;
    return config::Load(settings, &now) ? now.Filtering.PauseUntil : Time();
  };
  // The menu once the first refresh has replaced "Loading…", below its
  // status line.
  auto menu = [&](std::string* tip = nullptr) {
    svc::testing::RunResult r = sim({"tray"});
    if (r.Code != 0 || r.Out.find("Loading") != std::string::npos) return std::string("unread: ") + r.Err;
    if (tip) *tip = r.Out.substr(0, r.Out.find('\n'));
    const size_t items = r.Out.find('\n', r.Out.find('\n') + 1);
    return r.Out.substr(items + 1);
  };
  const std::string unpaused =
      "Open Brisel\nHard moment…\nStart focus (25 min)\nPause for 5 minutes\nPause for 1 hour\n"
      "Pause for 8 hours  (disabled)\nQuit Brisel\n";
  std::string tip;
  EXPECT_TRUE(testsupport::Eventually([&] { return menu(&tip) == unpaused; })) << menu();
  EXPECT_EQ(tip, "tip: Brisel — 0 blocked");

  struct Refused {
    const char* item;
    const char* why;
  };
  const Refused refused[] = {
      {"Nowhere", "brisel-sim: the tray's menu has no item \"Nowhere\"\n"},
      {"Resume Brisel", "brisel-sim: the tray's menu has no item \"Resume Brisel\"\n"},
      {"Pause for 8 hours", "brisel-sim: \"Pause for 8 hours\" is disabled in the tray's menu\n"},
  };
  for (const Refused& r : refused) {
    auto got = sim({"tray-click", r.item});
    EXPECT_EQ(got.Code, 1) << r.item;
    EXPECT_EQ(got.Err, r.why);
  }
  EXPECT_TRUE(pausedUntil().IsZero()) << "nothing refused was done";

  const Time before = Time::Now();
  auto paused = sim({"tray-click", "Pause for 5 minutes"});
  ASSERT_EQ(paused.Code, 0) << paused.Err;
  EXPECT_TRUE(testsupport::Eventually([&] { return pausedUntil() > before + Minute * 4; })) << ui.Log();
  EXPECT_TRUE(testsupport::Eventually([&] { return menu() == "Open Brisel\nHard moment…\nStart focus (25 min)\nResume Brisel\nQuit Brisel\n"; }))
      << menu();
  auto resumed = sim({"tray-click", "Resume Brisel"});
  ASSERT_EQ(resumed.Code, 0) << resumed.Err;
  EXPECT_TRUE(testsupport::Eventually([&] { return pausedUntil().IsZero(); })) << ui.Log();
  EXPECT_TRUE(testsupport::Eventually([&] { return menu() == unpaused; })) << menu();

  auto quit = sim({"tray-click", "Quit Brisel"});
  ASSERT_EQ(quit.Code, 0) << quit.Err;
  EXPECT_TRUE(testsupport::Eventually([&] { return ui.Exited(); })) << ui.Log();
  EXPECT_EQ(ui.Stop(SIGTERM), 0) << ui.Log();
  auto gone = sim({"tray"});
  EXPECT_EQ(gone.Code, 1);
  EXPECT_EQ(gone.Out, "");
  EXPECT_EQ(gone.Err, "brisel-sim: no program shows an icon in the notification area\n");
}

TEST_F(UiE2E, OnlyItsOwnPageIsAnswered) {
  Background ui({}, machine_.Root(), Path("ui.log"), UiBinary());
  ASSERT_TRUE(ui.WaitForLog("msg=\"ui started\"")) << ui.Log();
  const std::string log = ui.Log();
  const size_t at = log.find("address=");
  ASSERT_NE(at, std::string::npos);
  const std::string origin = log.substr(at + 8, log.find_first_of(" \n", at) - at - 8);
  auto curl = [&](std::vector<std::string> headers) {
    std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                                     "--noproxy", "*", "--data-binary", R"({"method":"Version"})"};
    for (const auto& h : headers) argv.insert(argv.end(), {"-H", h});
    argv.push_back(origin + "/api/call");
    return dnstest::RunCommand(argv);
  };
  EXPECT_EQ(curl({"Origin: " + origin}), "403") << "no token";
  EXPECT_EQ(curl({"Origin: https://evil.example", "X-Brisel-Token: " + std::string(32, 'a')}), "403");
  EXPECT_EQ(curl({"Host: localhost:" + origin.substr(origin.rfind(':') + 1), "Origin: " + origin}), "403");
  EXPECT_EQ(log.find("#token="), std::string::npos) << "the token is never logged";
  EXPECT_EQ(ui.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace brisel::ui
