#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "internal/config/focus.h"
#include "internal/config/pending.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/testing_host.h"
#include "internal/guard/acl.h"
#include "internal/handler/handler.h"
#include "internal/platform/token.h"

namespace brisel::engineloop {
namespace {

using testing::LocalSettings;
using testing::LogCapture;
using testing::PolicyText;
using testing::TestHost;
using testing::kNow;
using Calls = std::vector<std::string>;

// The handler's policy for the settings of Before().
constexpr std::string_view kPlainPolicy =
    "mode=nxdomain pause=none safesearch=off schedules=0 lookalikes=off rebinding=false";

// The settings in force before each edit.
config::Config Before() {
  config::Config c = LocalSettings();
  c.Filtering.Block = {"blocked.example"};
  return c;
}

struct Case {
  std::string name;
  std::function<void(config::Config&)> before;  // adjusts the settings in force, may be empty
  std::function<void(config::Config&)> edit;
  Calls want;
  std::string wantLog = "";     // a text some log line holds, when not empty
  std::string wantPolicy = "";  // the handler's policy in words; empty means kPlainPolicy
};

// Each edit re-applies exactly the features whose settings differ, in the
// fixed order; the other parts' operations are recorded as calls, and the
// handler ends with the policy of the new settings.
TEST(ApplyChange, ReapplicationsTable) {
  auto with = [](Calls tail) {
    Calls out = {"RememberSettings"};
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  const std::string pauseEnd = (kNow + Minute * 10).RFC3339Seconds();
  // What a pause starting or ending brings into line besides the handler,
  // in the feature table's order.
  const Calls pauseFlip = {"ApplyPaths", "ApplyApps", "FlushNames"};
  const Case cases[] = {
      {"listener port alone needs a restart", {}, [](auto& c) { c.Listener.Port = 5353; }, with({}),
       "some settings need a restart to take effect"},
      {"upstream alone needs a restart", {}, [](auto& c) { c.Upstream.Timeout = Second * 9; }, with({}),
       "restart_with=\"brisel-svc -service stop && brisel-svc -service start\""},
      {"pause set", {}, [&](auto& c) { c.Filtering.PauseUntil = kNow + Minute * 10; }, with(pauseFlip),
       "msg=\"filtering paused\" remaining=10m0s",
       "mode=nxdomain pause=" + pauseEnd + " safesearch=off schedules=0 lookalikes=off rebinding=false"},
      {"pause cleared", [&](auto& c) { c.Filtering.PauseUntil = kNow + Minute * 10; },
       [](auto& c) { c.Filtering.PauseUntil = Time(); }, with(pauseFlip), "filtering resumed"},
      {"block mode", {}, [](auto& c) { c.Filtering.BlockMode = "zeroip"; }, with({}),
       "msg=\"block mode changed\" mode=zeroip",
       "mode=zeroip pause=none safesearch=off schedules=0 lookalikes=off rebinding=false"},
      {"look-alike blocking on", {}, [](auto& c) { c.FakeSite.BlockLookalikes = true; }, with({"SetNewSites"}),
       "fake-site protection updated",
       "mode=nxdomain pause=none safesearch=off schedules=0 lookalikes=on rebinding=false"},
      {"rebinding allowed", {}, [](auto& c) { c.FakeSite.AllowRebinding = true; }, with({"SetNewSites"}),
       "fake-site protection updated",
       "mode=nxdomain pause=none safesearch=off schedules=0 lookalikes=off rebinding=true"},
      {"uninstall protection on", {}, [](auto& c) { c.Protection.LockService = true; }, with({"ApplyServiceLock"})},
      {"QUIC edit while the web filter runs",
       [](auto& c) {
         c.WebFilter.Enabled = true;
         c.WebFilter.BlockQUIC = false;
       },
       [](auto& c) { c.WebFilter.BlockQUIC = true; }, with({"ApplyWebFilter", "ApplyBrowserPolicy"})},
      {"QUIC edit while the web filter is off", {}, [](auto& c) { c.WebFilter.BlockQUIC = !c.WebFilter.BlockQUIC; },
       with({"ApplyWebFilter"})},
      {"hosts watch turned on", [](auto& c) { c.Hosts.Watch = false; }, [](auto& c) { c.Hosts.Watch = true; },
       with({"BaselineHosts"})},
      {"hosts watch turned off starts nothing", [](auto& c) { c.Hosts.Watch = true; },
       [](auto& c) { c.Hosts.Watch = false; }, with({})},
      {"egress lockdown on: the upstream follows even when the lockdown fails", {},
       [](auto& c) { c.Egress.Enabled = true; }, with({"ApplyEgress", "ApplyUpstream"}),
       "msg=\"could not apply the DNS egress lockdown\" err=\"ApplyEgress failed\""},
      {"browser lock allow list", [](auto& c) { c.Lock.Enabled = true; },
       [](auto& c) { c.Lock.Allow = {"firefox"}; }, with({"ApplyApps", "ApplyBrowserLock"})},
      {"remote-access blocking", {}, [](auto& c) { c.RemoteAccess.Block = true; },
       with({"FlushNames", "ApplyApps", "LoadBundles", "FlushNames"})},
      {"extension policy", {}, [](auto& c) { c.Extensions.Enabled = !c.Extensions.Enabled; },
       with({"ApplyExtensions"})},
      {"page filter", {}, [](auto& c) { c.PageFilter.Enabled = !c.PageFilter.Enabled; }, with({"ApplyPageFilter"})},
      {"browser policy", {}, [](auto& c) { c.Browsers.BlockIncognito = true; }, with({"ApplyBrowserPolicy"})},
      {"safe search on", {},
       [](auto& c) {
         c.SafeSearch.Enabled = true;
         c.SafeSearch.YouTube = "moderate";
       },
       with({"FlushNames"}), "msg=\"safe search updated\" enabled=true youtube=moderate",
       "mode=nxdomain pause=none safesearch=on schedules=0 lookalikes=off rebinding=false"},
      {"own block list", {}, [](auto& c) { c.Filtering.Block.push_back("more.example"); }, with({"FlushNames"}),
       "my own rules reloaded"},
      {"a group switched on reloads the lists", {}, [](auto& c) { c.Filtering.Groups.push_back("adult"); },
       with({"FlushNames", "LoadBundles", "FlushNames"}), "msg=\"blocklists reloaded\" lists=1"},
      {"focus session started", {},
       [](auto& c) { c = config::StartFocus(c, kNow, config::FocusPresets()[0], 2).value(); },
       with({"KickFocus", "LoadBundles", "FlushNames"}),
       "", "mode=nxdomain pause=none safesearch=off schedules=4 lookalikes=off rebinding=false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    TestHost host;
    host.failing = {"ApplyEgress"};
    host.groupRules["adult"] = {20, "||adult.example^\n"};
    testing::FakeClock clock(kNow);
    Loops loops(host, host.state, host.Opts(&clock));
    config::Config old = Before();
    if (c.before) c.before(old);
    host.Install(old);
    loops.pausePass(Context::Background());  // an engine already running with the old settings
    host.calls.Take();
    config::Config next = old;
    c.edit(next);
    loops.applyChange(Context::Background(), config::NewChange(old, next, kNow));
    EXPECT_EQ(host.calls.Take(), c.want);
    EXPECT_EQ(host.Settings(), next);
    EXPECT_EQ(PolicyText(host.Policy()), c.wantPolicy.empty() ? std::string(kPlainPolicy) : c.wantPolicy);
    if (!c.wantLog.empty()) {
      EXPECT_TRUE(logs.Has(c.wantLog)) << logs.All();
    }
  }
}

TEST(ApplyChange, FilterFollowsTheRules) {
  TestHost host;
  host.groupRules["adult"] = {20, "||adult.example^\n"};
  testing::FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = Before();
  host.Install(old);
  config::Config next = old;
  next.Filtering.Block.push_back("more.example");
  next.Filtering.Groups.push_back("adult");
  loops.applyChange(Context::Background(), config::NewChange(old, next, kNow));
  EXPECT_EQ(host.Filter()->Check("more.example").Action, decision::ActionBlock);
  EXPECT_EQ(host.Filter()->Check("www.adult.example").Action, decision::ActionBlock);
  EXPECT_EQ(host.Filter()->Check("other.example").Action, decision::ActionNone);
}

// The policy published reaches the real query handler whole.
TEST(ApplyChange, PolicyReachesTheQueryHandler) {
  TestHost host;
  testing::FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = Before();
  host.Install(old);
  config::Config next = old;
  next.Filtering.PauseUntil = kNow + Minute * 10;
  next.Filtering.BlockMode = "refused";
  next.SafeSearch.Enabled = true;
  next.SafeSearch.YouTube = "strict";
  ASSERT_EQ(host.Handler()->Policy()->SafeSearch, nullptr);
  loops.applyChange(Context::Background(), config::NewChange(old, next, kNow));
  std::shared_ptr<const handler::Policy> p = host.Handler()->Policy();
  EXPECT_EQ(p->Mode, "refused");
  EXPECT_EQ(p->PauseUntil, kNow + Minute * 10);
  EXPECT_TRUE(p->Paused(kNow));
  EXPECT_NE(p->SafeSearch, nullptr);
  EXPECT_NE(p->Schedule, nullptr);
}

// With filtering off there is no handler and no filter engine: their steps
// are skipped while every feature is still applied.
TEST(ApplyChange, FilteringOffSkipsTheFilterSteps) {
  TestHost host(false);
  testing::FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = Before();
  host.Install(old);
  config::Config next = old;
  next.Filtering.BlockMode = "refused";
  next.Filtering.Block.push_back("more.example");
  next.Filtering.Groups.push_back("adult");
  next.SafeSearch.Enabled = true;
  next.SafeSearch.YouTube = "strict";
  next.Protection.LockService = true;
  next.Browsers.BlockIncognito = true;
  loops.applyChange(Context::Background(), config::NewChange(old, next, kNow));
  EXPECT_EQ(host.calls.Take(), (Calls{"RememberSettings", "ApplyServiceLock", "ApplyBrowserPolicy"}));
  EXPECT_EQ(host.Settings(), next);
  EXPECT_EQ(host.Handler(), nullptr);
  EXPECT_EQ(host.Filter(), nullptr);
}

TEST(ApplyChange, StatisticsPrivacyFollowsTheSetting) {
  if (!platform::IsElevated()) GTEST_SKIP() << "changing the database's list needs administrator rights";
  TestHost host;
  testing::FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  const std::string db = host.Opts(&clock).StorePath().value();
  ASSERT_TRUE(WriteFileAtomic(db, "database"));
  config::Config old = Before();
  host.Install(old);
  config::Config next = old;
  next.Statistics.Private = true;
  loops.applyChange(Context::Background(), config::NewChange(old, next, kNow));
  EXPECT_TRUE(guard::IsPrivate(db).value());
  loops.applyChange(Context::Background(), config::NewChange(next, old, kNow));
  EXPECT_FALSE(guard::IsPrivate(db).value());
}

// A weakening edit while an unblock delay is set re-applies nothing and
// leaves the settings in force as they were.
TEST(ApplyChange, HeldBackEditAppliesNothing) {
  LogCapture logs;
  TestHost host;
  testing::FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = Before();
  old.Protection.UnblockDelay = Minute * 2;
  host.Install(old);
  std::shared_ptr<Watcher> w = loops.makeWatcher(FingerprintOf(host.Path()));
  config::Config next = old;
  next.Filtering.Block = config::NullableList<std::string>::Empty();
  ASSERT_TRUE(config::Save(host.Path(), next));
  auto seen = w->Reload();
  ASSERT_TRUE(seen && seen->has_value());
  loops.applyChange(Context::Background(), **seen);
  EXPECT_EQ(host.calls.Take(), Calls{});
  EXPECT_EQ(host.Settings(), old);
  EXPECT_EQ(host.FileSettings(), old);
  EXPECT_TRUE(host.WatcherInStep()) << "the file put back is the engine's own write";
  EXPECT_TRUE(FileExists(config::PendingPath(host.Path())));
  EXPECT_EQ(host.Filter()->Check("blocked.example").Action, decision::ActionNone)
      << "the filter was never loaded with the rule here, and nothing reloaded it";
  EXPECT_TRUE(logs.Has("settings change held back by the unblock delay")) << logs.All();
}

// Two edits arriving at once are applied one after the other, never
// interleaved.
TEST(ApplyChange, ConcurrentEditsDoNotInterleave) {
  TestHost host;
  testing::FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = Before();
  host.Install(old);
  config::Config a = old;
  a.Filtering.BlockMode = "zeroip";
  a.Browsers.BlockIncognito = true;
  config::Config b = old;
  b.Protection.LockService = true;
  std::thread ta([&] { loops.applyChange(Context::Background(), config::NewChange(old, a, kNow)); });
  std::thread tb([&] { loops.applyChange(Context::Background(), config::NewChange(old, b, kNow)); });
  ta.join();
  tb.join();
  const Calls first = {"RememberSettings", "ApplyBrowserPolicy"};
  const Calls second = {"RememberSettings", "ApplyServiceLock"};
  Calls got = host.calls.Take();
  Calls ab = first, ba = second;
  ab.insert(ab.end(), second.begin(), second.end());
  ba.insert(ba.end(), first.begin(), first.end());
  ASSERT_TRUE(got == ab || got == ba) << ::testing::PrintToString(got);
  // The edit applied last is in force, and the handler's policy is its own.
  const config::Config& last = got == ab ? b : a;
  EXPECT_EQ(host.Settings(), last);
  EXPECT_EQ(host.Policy().Mode, last.Filtering.BlockMode);
}

}  // namespace
}  // namespace brisel::engineloop
