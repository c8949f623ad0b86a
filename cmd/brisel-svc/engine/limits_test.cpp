// The daily-limit loop inside a started engine, on a clock the test sets:
// limits used up today block the site (answered by the engine's resolver)
// and the program's launch, and the first tick after local midnight starts
// a new day and lifts both.
#include "cmd/brisel-svc/engine/limits.h"

#include <thread>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/flags.h"
#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/appblock/testing.h"
#include "internal/base/file.h"
#include "internal/config/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/engineloop/testing_host.h"
#include "internal/platform/sim_testing.h"
#include "internal/session/session.h"

namespace brisel::svc {
namespace {

template <class F>
bool Eventually(F cond, int seconds = 10) {
  for (int i = 0; i < seconds * 10; i++) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return cond();
}

std::string DigStatus(uint16_t port, const std::string& name) {
  std::string out = dnstest::RunCommand({"dig", "@127.0.0.1", "-p", std::to_string(port), name, "+tries=1", "+time=1"});
  size_t at = out.find("status: ");
  if (at == std::string::npos) return "no answer";
  return out.substr(at + 8, out.find(',', at) - at - 8);
}

config::TimeLimit Limit(std::string exe, std::string site) {
  config::TimeLimit l;
  l.Exe = std::move(exe);
  l.Site = std::move(site);
  l.Weekdays = l.Weekend = 1;
  return l;
}

TEST(LimitsLoop, UsedUpLimitsHoldUntilMidnight) {
  if (dnstest::RunCommand({"sh", "-c", "command -v dig"}).empty()) GTEST_SKIP() << "dig is not installed";
  platform::ScopedMachine m;
  auto u = dnstest::Unbound::Start({{"example.com. 300 IN A 192.0.2.1", "video.test. 300 IN A 192.0.2.7", "www.video.test. 300 IN A 192.0.2.7"}, {}});
  ASSERT_TRUE(u) << u.error().Message();
  const std::string dir = m.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  const std::string settings = dir + "/settings.json";
  const uint16_t port = dnstest::FreePort();
  config::Config c;
  ASSERT_TRUE(testing::SaveEngineSettings(m.Root(), settings, port, (*u)->PlainAddr(), &c));
  c.Limits.Enabled = true;
  c.Limits.Rules = {Limit("game.exe", ""), Limit("", "video.test")};
  ASSERT_TRUE(config::Save(settings, c));
  engineloop::testing::FakeClock clock(Time::Local(2026, 3, 10, 23, 59, 50));
  limits::Ledger l;
  l.Day = "2026-03-10";
  l.Used = {{"game.exe", 60000}, {"site:video.test", 61000}};
  ASSERT_TRUE(limits::Write(dir, l));

  RunOpts o = DefaultOptions();
  o.configPath = settings;
  o.explicit_ = {"config"};
  o.dbPath = dir + "/brisel.db";
  o.cacheDir = dir + "/lists";
  Engine e(o);
  Context ctx = Context::WithCancel(Context::Background());
  Status started = e.Start(ctx);
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ(DigStatus(port, "www.video.test"), "NOERROR");  // the real date is another day

  // No session is signed in: the loop measures nothing but keeps the day.
  LimitHost host{[] { return Result<std::vector<uint32_t>>(std::vector<uint32_t>{}); },
                 [](uint32_t, Duration) -> Result<std::shared_ptr<LimitWatch>> { return Fail(Error("unused")); },
                 [](const std::string& exe) { return session::End(exe); }};
  Context loopCtx = Context::WithCancel(ctx);
  std::thread loop([&] { LimitsLoop(e, host, dir, clock, Millisecond * 100).Run(loopCtx); });

  EXPECT_TRUE(Eventually([&] { return DigStatus(port, "www.video.test") == "NXDOMAIN"; }));
  EXPECT_TRUE(Eventually([] { return appblock::testing::IfeoExists("game.exe"); }));
  EXPECT_TRUE(Eventually([&] { return limits::Read(dir)->Blocked == std::vector<std::string>{"video.test"}; }));

  clock.Set(Time::Local(2026, 3, 11, 0, 0, 5));
  EXPECT_TRUE(Eventually([&] { return DigStatus(port, "www.video.test") == "NOERROR"; }));
  EXPECT_TRUE(Eventually([] { return !appblock::testing::IfeoExists("game.exe"); }));
  auto rolled = limits::Read(dir);
  ASSERT_TRUE(rolled);
  EXPECT_EQ(rolled->Day, "2026-03-11");
  EXPECT_TRUE(rolled->Used.empty());
  EXPECT_TRUE(rolled->Blocked.empty());

  loopCtx.Cancel();
  loop.join();
  ctx.Cancel();
  EXPECT_TRUE(e.Stop(Context::WithTimeout(Context::Background(), Second * 10)));
}

}  // namespace
}  // namespace brisel::svc
