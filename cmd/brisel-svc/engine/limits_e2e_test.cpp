// Daily time limits end to end: the built engine runs as a service on the
// simulated machine with a signed-in session; it starts its session watch
// there, which starts its site reader. A site already used up today is
// blocked from the start and its tab closed; the program in front (a real
// process) is credited until its minute runs out, then ended and blocked.
// The loop on a clock the test sets shows the day ending at local midnight.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/engine/limits.h"
#include "cmd/brisel-svc/flags.h"
#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/appblock/testing.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/engineloop/testing_host.h"
#include "internal/dnstest/unbound.h"
#include "internal/limits/limits.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/session/session.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/program.h"

namespace brisel::svc {
namespace {

using testsupport::Eventually;
using dnstest::DigStatus;
using testing::RunSvc;
using platform::KeyInput;
namespace script = platform::script;

// A real process running a copy of sleep under a Windows program's name.
pid_t StartProgram(const std::string& dir, const std::string& name) {
  return testsupport::StartProgram(dir + "/" + name, 120);
}

config::TimeLimit Limit(std::string exe, std::string site, int64_t minutes) {
  config::TimeLimit l;
  l.Exe = std::move(exe);
  l.Site = std::move(site);
  l.Weekdays = l.Weekend = minutes;
  return l;
}

// The options of an engine in this process keeping everything in dir.
RunOpts OptionsIn(const std::string& dir, const std::string& settings) {
  RunOpts o = DefaultOptions();
  o.configPath = settings;
  o.explicit_ = {"config"};
  o.dbPath = dir + "/brisel.db";
  o.cacheDir = dir + "/lists";
  return o;
}

class LimitsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::IsElevated()) GTEST_SKIP() << "the service manager needs an elevated process";
    if (dnstest::RunCommand({"sh", "-c", "command -v dig"}).empty()) GTEST_SKIP() << "dig is not installed";
    port_ = dnstest::FreePort();
    data_ = machine_.Root() + "/ProgramData/Brisel";
  }
  void TearDown() override {
    if (platform::IsElevated()) (void)RunSvc({"-service", "uninstall"}, machine_.Root());
    for (pid_t p : pids_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }
  std::string Log() { return ReadFile(data_ + "/brisel.log").value_or("no log"); }

  platform::ScopedMachine machine_;
  uint16_t port_ = 0;
  std::string data_;
  std::vector<pid_t> pids_;
};

TEST_F(LimitsE2E, SpentSiteAndProgramAreBlockedAndClosed) {
  auto r = RunSvc({"-service", "install", "-port", std::to_string(port_), "-no-selftest", "-upstream", "127.0.0.1:9",
                   "-bootstrap", "127.0.0.1:9", "-verbose"},
                  machine_.Root());
  ASSERT_EQ(r.Code, 0) << r.Err;
  // Other tests end programs named game.exe anywhere on this machine.
  const std::string game_exe = "game" + std::to_string(getpid()) + ".exe";
  config::Config c;
  ASSERT_TRUE(config::Load(data_ + "/settings.json", &c));
  c.Limits.Enabled = true;
  c.Limits.Rules = {Limit(game_exe, "", 1), Limit("", "video.test", 1)};
  ASSERT_TRUE(config::Save(data_ + "/settings.json", c));
  // The ledger starts afresh at local midnight; a run that would cross it
  // would see its seeded minutes vanish (the roll has its own test below).
  if (limits::dayOf(Time::Now()) != limits::dayOf(Time::Now() + Minute * 5)) {
    GTEST_SKIP() << "too close to local midnight";
  }
  // A minute is the smallest limit: most of it is spent already.
  limits::Ledger l;
  l.Day = limits::dayOf(Time::Now());
  l.Used = {{game_exe, 52000}, {"site:video.test", 60000}};
  ASSERT_TRUE(limits::Write(data_, l));

  const pid_t browser = StartProgram(machine_.Root(), "chrome.exe");
  const pid_t game = StartProgram(machine_.Root(), game_exe);
  pids_ = {browser, game};
  ASSERT_TRUE(script::SignInSession(1, "alice"));
  ASSERT_TRUE(script::SetForeground(
      1, script::Window{11, static_cast<uint32_t>(browser), "Video", "https://www.video.test/watch"}));
  auto started = RunSvc({"-service", "start"}, machine_.Root());
  ASSERT_EQ(started.Code, 0) << started.Err;

  // Used up before the engine started: blocked from the first answer, and
  // the session watch presses Ctrl+W in the browser showing it.
  EXPECT_TRUE(Eventually([&] { return DigStatus(port_, "www.video.test") == "NXDOMAIN"; }, 20)) << Log();
  // The tab stays in the simulated browser, so each cycle presses Ctrl+W
  // again; a slow machine may see more than the first.
  EXPECT_TRUE(Eventually([] { return script::KeysSent(1)->size() >= 4; }, 60)) << Log();
  const std::vector<script::SentKey> ctrlW{
      {11, KeyInput{17, false}}, {11, KeyInput{87, false}}, {11, KeyInput{87, true}}, {11, KeyInput{17, true}}};
  auto keys = *script::KeysSent(1);
  keys.resize(std::min<size_t>(keys.size(), 4));
  EXPECT_EQ(keys, ctrlW);
  EXPECT_EQ(DigStatus(port_, "other.test"), "SERVFAIL");

  // The game in front is credited until its minute is over, then ended
  // and its launch blocked.
  ASSERT_TRUE(script::SetForeground(1, script::Window{12, static_cast<uint32_t>(game), "Game", std::nullopt}));
  EXPECT_TRUE(Eventually([&] { return waitpid(game, nullptr, WNOHANG) == game; }, 40)) << Log();
  pids_ = {browser};
  EXPECT_TRUE(Eventually([&] { return appblock::testing::IfeoExists(game_exe); })) << Log();
  // The tick logs the closing after the program has ended, and the block
  // is applied meanwhile on another thread.
  EXPECT_TRUE(Eventually([&] {
    return Log().find("daily time limit reached; closed the application until midnight") != std::string::npos;
  })) << Log();
  EXPECT_NE(Log().find("daily time limit reached; blocked the website until midnight"), std::string::npos);
  // The tick saves the ledger just after it ends the program.
  std::optional<limits::Ledger> ledger;
  EXPECT_TRUE(Eventually([&] {
    auto l = limits::Read(data_);
    if (l) ledger = *l;
    return l && l->Used[game_exe] >= 60000;
  })) << (ledger ? ledger->Used[game_exe] : -1);
  ASSERT_TRUE(ledger);
  EXPECT_EQ(ledger->Blocked, std::vector<std::string>{"video.test"});
}

// The loop inside an engine started in this process, on a clock the test
// sets: limits used up today block the site (answered by the engine's
// resolver) and the program's launch, and the first tick after local
// midnight starts a new day and lifts both.
TEST(LimitsLoop, UsedUpLimitsHoldUntilMidnight) {
  if (dnstest::RunCommand({"sh", "-c", "command -v dig"}).empty()) GTEST_SKIP() << "dig is not installed";
  platform::ScopedMachine m;
  auto u = dnstest::Unbound::Start({{"example.com. 300 IN A 192.0.2.1", "video.test. 300 IN A 192.0.2.7", "www.video.test. 300 IN A 192.0.2.7"}, {}});
  ASSERT_TRUE(u) << u.error().Message();
  const std::string dir = m.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  const std::string settings = dir + "/settings.json";
  const uint16_t port = dnstest::FreePort();
  // The loop ends processes of this name anywhere on this machine.
  const std::string game_exe = "game" + std::to_string(getpid()) + ".exe";
  config::Config c;
  ASSERT_TRUE(testing::SaveEngineSettings(m.Root(), settings, port, (*u)->PlainAddr(), &c));
  c.Limits.Enabled = true;
  c.Limits.Rules = {Limit(game_exe, "", 1), Limit("", "video.test", 1)};
  ASSERT_TRUE(config::Save(settings, c));
  engineloop::testing::FakeClock clock(Time::Local(2026, 3, 10, 23, 59, 50));
  limits::Ledger l;
  l.Day = "2026-03-10";
  l.Used = {{game_exe, 60000}, {"site:video.test", 61000}};
  ASSERT_TRUE(limits::Write(dir, l));

  Engine e(OptionsIn(dir, settings));
  Context ctx = Context::WithCancel(Context::Background());
  Status started = e.Start(ctx);
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ(DigStatus(port, "www.video.test"), "NOERROR");  // the real date is another day

  // No session is signed in: the loop measures nothing but keeps the day.
  LimitHost host{[] { return Result<std::vector<uint32_t>>(std::vector<uint32_t>{}); },
                 [](uint32_t, Duration) -> Result<std::shared_ptr<LimitWatch>> { return Fail(Error("unused")); },
                 [](const std::string& exe) { return session::End(exe); }};
  Context loopCtx = Context::WithCancel(ctx);
  std::thread loop([&] { LimitsLoop(e.limitsWatch(), host, dir, clock, Millisecond * 100).Run(loopCtx); });

  EXPECT_TRUE(Eventually([&] { return DigStatus(port, "www.video.test") == "NXDOMAIN"; }));
  EXPECT_TRUE(Eventually([&] { return appblock::testing::IfeoExists(game_exe); }));
  EXPECT_TRUE(Eventually([&] {
    auto l = limits::Read(dir);
    return l && l->Blocked == std::vector<std::string>{"video.test"};
  }));

  clock.Set(Time::Local(2026, 3, 11, 0, 0, 5));
  EXPECT_TRUE(Eventually([&] { return DigStatus(port, "www.video.test") == "NOERROR"; }));
  EXPECT_TRUE(Eventually([&] { return !appblock::testing::IfeoExists(game_exe); }));
  // The tick saves the new day's ledger after handing the lifted blocks to
  // the engine, which may apply them first.
  std::optional<limits::Ledger> rolled;
  EXPECT_TRUE(Eventually([&] {
    auto l = limits::Read(dir);
    if (l) rolled = *l;
    return l && l->Day == "2026-03-11";
  }));
  ASSERT_TRUE(rolled);
  EXPECT_EQ(rolled->Day, "2026-03-11");
  EXPECT_TRUE(rolled->Used.empty());
  EXPECT_TRUE(rolled->Blocked.empty());

  loopCtx.Cancel();
  loop.join();
  ctx.Cancel();
  EXPECT_TRUE(e.Stop(Context::WithTimeout(Context::Background(), Second * 10)));
}

// A helper whose output ends at once, as one that died would.
class DeadWatch final : public LimitWatch {
 public:
  DeadWatch() {
    int fds[2];
    if (pipe(fds) == 0) {
      read_ = fds[0];
      ::close(fds[1]);
    }
  }
  ~DeadWatch() override { Close(); }
  void Close() override {
    if (read_ >= 0) ::close(read_);
    read_ = -1;
  }
  int Lines() override { return read_; }
  void Stop() override {}

 private:
  int read_ = -1;
};

// The spacing between tries to start a session's helper is real time: with
// the wall clock set back an hour, a helper that died is started again.
TEST(LimitsLoop, ADeadHelperIsStartedAgainWhenTheClockIsSetBack) {
  platform::ScopedMachine m;
  auto u = dnstest::Unbound::Start({{"example.com. 300 IN A 192.0.2.1"}, {}});
  ASSERT_TRUE(u) << u.error().Message();
  const std::string dir = m.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  const std::string settings = dir + "/settings.json";
  config::Config c;
  ASSERT_TRUE(testing::SaveEngineSettings(m.Root(), settings, dnstest::FreePort(), (*u)->PlainAddr(), &c));
  c.Limits.Enabled = true;
  c.Limits.Rules = {Limit("game" + std::to_string(getpid()) + ".exe", "", 30)};
  ASSERT_TRUE(config::Save(settings, c));
  Engine e(OptionsIn(dir, settings));
  Context ctx = Context::WithCancel(Context::Background());
  Status started = e.Start(ctx);
  ASSERT_TRUE(started) << started.error().Message();

  std::atomic<int> starts{0};
  engineloop::testing::FakeClock clock(Time::Local(2026, 12, 14, 12));
  LimitHost host{[] { return Result<std::vector<uint32_t>>(std::vector<uint32_t>{1}); },
                 [&](uint32_t, Duration) -> Result<std::shared_ptr<LimitWatch>> {
                   starts++;
                   return std::shared_ptr<LimitWatch>(std::make_shared<DeadWatch>());
                 },
                 [](const std::string&) { return std::pair<int, Status>{0, Ok()}; }};
  Context loopCtx = Context::WithCancel(ctx);
  std::thread loop([&] { LimitsLoop(e.limitsWatch(), host, dir, clock, Millisecond * 50, Millisecond * 200).Run(loopCtx); });
  EXPECT_TRUE(Eventually([&] { return starts.load() >= 2; }));
  clock.Set(Time::Local(2026, 12, 14, 11));
  const int before = starts.load();
  EXPECT_TRUE(Eventually([&] { return starts.load() >= before + 2; }));
  loopCtx.Cancel();
  loop.join();
  ctx.Cancel();
  EXPECT_TRUE(e.Stop(Context::WithTimeout(Context::Background(), Second * 10)));
}

// A sample on a host under a limited subdomain goes to the subdomain's key
// only; another host under the domain to the domain's.
TEST(LimitsLoop, SiteTimeGoesToTheClosestRule) {
  const std::vector<config::TimeLimit> rules = {Limit("game.exe", "", 5), Limit("", "example.com", 5),
                                                Limit("", "video.example.com", 5)};
  struct Case {
    std::string name, host, want;
  };
  const Case cases[] = {
      {"under the subdomain", "www.video.example.com", "site:video.example.com"},
      {"the subdomain itself", "video.example.com", "site:video.example.com"},
      {"elsewhere under the domain", "mail.example.com", "site:example.com"},
      {"only ending like it", "notexample.com", ""},
      {"no rule", "other.test", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(siteKeyFor(rules, c.host), c.want);
  }
}

}  // namespace
}  // namespace brisel::svc
