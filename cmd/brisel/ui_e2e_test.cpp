// The built brisel as a person runs it, on a machine of its own: a second
// start hands over and exits, a blocked launch explains itself, a bad flag
// exits 2, and the window's page answers only its own calls.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "cmd/brisel/instance.h"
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
  EXPECT_EQ(first.Stop(SIGTERM), 0) << first.Log();
  struct stat st{};
  ASSERT_EQ(stat(InstanceDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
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
