// Program blocks end to end: the built brisel-svc runs in the foreground on
// a simulated machine with program rules; the blocks are on the machine at
// start, an edit that drops a rule lifts its blocks within seconds, and
// with an unblock delay an edit that drops one is held back and the block
// stays. The engine-side rule building is checked on its own below.
#include <gtest/gtest.h>

#include <csignal>

#include "cmd/brisel-svc/engine/apps.h"
#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/appblock/testing.h"
#include "internal/base/file.h"
#include "internal/config/pending.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/sim_testing.h"
#include "internal/base/text.h"
#include "internal/browserlock/browserlock.h"
#include "internal/remoteaccess/remoteaccess.h"
#include "internal/testsupport/eventually.h"

namespace brisel::svc {
namespace {

using apprules::Rule;
using testing::Background;
using testing::RunSvc;
using testsupport::Eventually;

TEST(AppsE2E, BlocksFollowTheSettings) {
  platform::ScopedMachine m;
  auto u = dnstest::Unbound::Start({{"example.com. 300 IN A 192.0.2.1"}, {}});
  ASSERT_TRUE(u) << u.error().Message();
  const std::string dir = m.Root();
  const std::string settings = dir + "/settings.json";
  const std::string up = (*u)->PlainAddr();
  config::Config c;
  ASSERT_TRUE(testing::SaveEngineSettings(dir, settings, dnstest::FreePort(), up, &c));
  c.Apps.Enabled = true;
  c.Apps.Rules = {Rule{.Path = R"(C:\Games\game.exe)", .Exe = "game.exe", .Methods = {"network"}},
                  Rule{.Exe = "chat.exe", .Methods = {"launch"}}};
  ASSERT_TRUE(config::Save(settings, c));
  Background engine({"-config", settings, "-db", dir + "/brisel.db", "-cache-dir", dir + "/cache"}, dir,
                    dir + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  EXPECT_EQ(appblock::testing::FirewallArgs("Brisel: ").size(), 2u) << engine.Log();
  EXPECT_TRUE(appblock::testing::IfeoExists("chat.exe"));
  EXPECT_TRUE(FileExists(dir + "/app-snapshot.json"));

  // No delay: dropping chat.exe lifts its launch block within seconds.
  c.Apps.Rules.pop_back();
  ASSERT_TRUE(config::Save(settings, c));
  EXPECT_TRUE(Eventually([] { return !appblock::testing::IfeoExists("chat.exe"); })) << engine.Log();

  // With a delay, dropping game.exe is held back and its rules stay.
  auto changes = [&] {
    const std::string log = engine.Log();
    size_t n = 0;
    for (size_t at = log.find("settings changed"); at != std::string::npos; at = log.find("settings changed", at + 1)) n++;
    return n;
  };
  const size_t seen = changes();
  c.Protection.UnblockDelay = Minute * 2;
  ASSERT_TRUE(config::Save(settings, c));
  ASSERT_TRUE(Eventually([&] { return changes() > seen; }, 30)) << engine.Log();
  config::Config dropped = c;
  dropped.Apps.Rules.clear();
  ASSERT_TRUE(config::Save(settings, dropped));
  ASSERT_TRUE(engine.WaitForLog("held back by the unblock delay")) << engine.Log();
  auto pending = config::LoadPending(config::PendingPath(settings));
  ASSERT_TRUE(pending) << pending.error().Message();
  ASSERT_FALSE(pending->Reasons.empty());
  EXPECT_NE(pending->Reasons[0].find("game.exe"), std::string::npos) << pending->Reasons[0];
  EXPECT_EQ(appblock::testing::FirewallArgs("Brisel: ").size(), 2u);
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

config::Config withPlan(std::vector<std::string> apps) {
  config::Config c = config::Default();
  config::Plan p;
  p.ID = "evening";
  p.Name = "Evening";
  p.On = true;
  p.When = "always";
  p.Apps = std::move(apps);
  c.Plans = {p};
  return c;
}

TEST(AppRules, RemoteAccessAndBrowserLock) {
  config::Config c = config::Default();
  c.Apps.Enabled = false;
  c.RemoteAccess.Block = true;
  auto all = remoteAccessRules(c);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(appRules(c), all) << "remote-access blocks stand while program blocking is off";
  EXPECT_EQ(all[0].Methods, std::vector<std::string>{"launch"});
  const std::string id = remoteaccess::Tools()[0].ID;
  c.RemoteAccess.Allow = {ToUpper(id)};
  EXPECT_EQ(remoteAccessRules(c).size(), all.size()) << "allow is compared exactly";
  c.RemoteAccess.Allow = {id};
  EXPECT_EQ(remoteAccessRules(c).size(), all.size() - remoteaccess::Tools()[0].Exes.size());

  config::Config b = config::Default();
  b.Lock.Enabled = true;
  auto browsers = browserLockRules(b);
  ASSERT_FALSE(browsers.empty());
  EXPECT_EQ(browsers[0].Label, browsertable::Named(browsers[0].Exe)->Name);
  b.Lock.Allow = {browsers[0].Exe};
  EXPECT_EQ(browserLockRules(b).size(), browsers.size() - 1);
}

TEST(AppRules, OneLaunchBlockPerProgram) {
  config::Config c = withPlan({"game.exe"});
  auto plans = planRules(Time::Now(), c);
  ASSERT_EQ(plans, (std::vector<Rule>{{.Exe = "game.exe", .Label = "game.exe (blocking plan)", .Methods = {"launch"}}}));
  struct Case {
    std::string name;
    std::vector<Rule> owned;
    size_t want_built;
  };
  const Case cases[] = {
      {"a user launch rule by path in capitals hides the plan's",
       {{.Path = R"(C:\GAMES\GAME.EXE)", .Exe = R"(C:\GAMES\GAME.EXE)", .Methods = {"launch"}}}, 0},
      {"a network-only rule does not", {{.Path = R"(C:\Games\game.exe)", .Exe = "game.exe"}}, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Rule> built;
    mergeLaunchRules(k.owned, &built, plans);
    mergeLaunchRules(k.owned, &built, plans);
    EXPECT_EQ(built.size(), k.want_built);
  }
}

}  // namespace
}  // namespace brisel::svc
