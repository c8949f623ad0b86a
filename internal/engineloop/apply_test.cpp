#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "internal/config/focus.h"
#include "internal/config/pending.h"
#include "internal/engineloop/handler_policy.h"
#include "internal/engineloop/loops.h"
#include "internal/filter/handler.h"
#include "internal/engineloop/testing_host.h"
#include "internal/guard/acl.h"
#include "internal/platform/token.h"

namespace brisel::engineloop {
namespace {

using testing::LocalSettings;
using testing::LogCapture;
using testing::TestHost;

const Time kNow = Time::Local(2026, 3, 10, 14, 0, 0);
using Calls = std::vector<std::string>;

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
  std::string wantLog;  // a text some log line holds, when not empty
};

// Each edit re-applies exactly the features whose settings differ, in the
// fixed order; the handler's swaps and the other parts' operations are
// recorded as calls.
TEST(ApplyChange, ReapplicationsTable) {
  const Calls head = {"SetSettings", "RememberSettings"};
  auto with = [&](Calls tail, bool weakens = false) {
    Calls out = weakens ? Calls{"LimitPause"} : Calls{};
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  const std::string pauseEnd = (kNow + Minute * 10).RFC3339Seconds();
  const Case cases[] = {
      {"listener port alone needs a restart", {}, [](auto& c) { c.Listener.Port = 5353; },
       with({"SyncPause"}), "some settings need a restart to take effect"},
      {"upstream alone needs a restart", {}, [](auto& c) { c.Upstream.Timeout = Second * 9; },
       with({"SyncPause"}, true), "restart_with=\"brisel-svc -service stop && brisel-svc -service start\""},
      {"pause set", {}, [&](auto& c) { c.Filtering.PauseUntil = kNow + Minute * 10; },
       with({"handler.PauseEnd(" + pauseEnd + ")", "SyncPause"}, true), "msg=\"filtering paused\" remaining=10m0s"},
      {"pause cleared", [&](auto& c) { c.Filtering.PauseUntil = kNow + Minute * 10; },
       [](auto& c) { c.Filtering.PauseUntil = Time(); }, with({"handler.PauseEnd(none)", "SyncPause"}),
       "filtering resumed"},
      {"block mode", {}, [](auto& c) { c.Filtering.BlockMode = "zeroip"; },
       with({"SyncPause", "handler.BlockMode(zeroip)"}), "msg=\"block mode changed\" mode=zeroip"},
      {"look-alike blocking on", {}, [](auto& c) { c.Phishing.BlockLookalikes = true; },
       with({"SyncPause", "SetNewSites", "handler.Lookalikes(on)", "handler.AllowRebinding(false)"}),
       "fake-site protection updated"},
      {"uninstall protection on", {}, [](auto& c) { c.Protection.LockService = true; },
       with({"SyncPause", "ApplyServiceLock"}), ""},
      {"QUIC edit while the web filter runs",
       [](auto& c) {
         c.WebFilter.Enabled = true;
         c.WebFilter.BlockQUIC = false;
       },
       [](auto& c) { c.WebFilter.BlockQUIC = true; }, with({"SyncPause", "ApplyWebFilter", "ApplyBrowserPolicy"}),
       ""},
      {"QUIC edit while the web filter is off", {}, [](auto& c) { c.WebFilter.BlockQUIC = !c.WebFilter.BlockQUIC; },
       with({"SyncPause", "ApplyWebFilter"}), ""},
      {"hosts watch turned on", [](auto& c) { c.Hosts.Watch = false; }, [](auto& c) { c.Hosts.Watch = true; },
       with({"SyncPause", "BaselineHosts"}), ""},
      {"hosts watch turned off starts nothing", [](auto& c) { c.Hosts.Watch = true; },
       [](auto& c) { c.Hosts.Watch = false; }, with({"SyncPause"}, true), ""},
      {"egress lockdown on: the upstream follows even when the lockdown fails", {},
       [](auto& c) { c.Egress.Enabled = true; }, with({"SyncPause", "ApplyEgress", "ApplyUpstream"}),
       "msg=\"could not apply the DNS egress lockdown\" err=\"ApplyEgress failed\""},
      {"browser lock allow list", [](auto& c) { c.Lock.Enabled = true; },
       [](auto& c) { c.Lock.Allow = {"firefox"}; }, with({"SyncPause", "ApplyApps", "ReconfigureBrowserLock"}, true),
       ""},
      {"remote-access blocking", {}, [](auto& c) { c.RemoteAccess.Block = true; },
       with({"SyncPause", "ApplyApps", "handler.SafeSearch(off)", "FlushNames", "handler.Schedules(0)",
             "LoadBundles", "FlushNames"}),
       ""},
      {"extension policy", {}, [](auto& c) { c.Extensions.Enabled = !c.Extensions.Enabled; },
       with({"SyncPause", "ApplyExtensions"}), ""},
      {"page filter", {}, [](auto& c) { c.PageFilter.Enabled = !c.PageFilter.Enabled; },
       with({"SyncPause", "ApplyPageFilter"}, true), ""},
      {"browser policy", {}, [](auto& c) { c.Browsers.BlockIncognito = true; },
       with({"SyncPause", "ApplyBrowserPolicy"}), ""},
      {"safe search on", {},
       [](auto& c) {
         c.SafeSearch.Enabled = true;
         c.SafeSearch.YouTube = "moderate";
       },
       with({"SyncPause", "handler.SafeSearch(on)", "FlushNames", "handler.Schedules(0)"}),
       "msg=\"safe search updated\" enabled=true youtube=moderate"},
      {"own block list", {}, [](auto& c) { c.Filtering.Block.push_back("more.example"); },
       with({"SyncPause", "FlushNames"}), "my own rules reloaded"},
      {"a group switched on reloads the lists", {}, [](auto& c) { c.Filtering.Groups.push_back("adult"); },
       with({"SyncPause", "handler.SafeSearch(off)", "FlushNames", "handler.Schedules(0)", "LoadBundles",
             "FlushNames"}),
       "msg=\"blocklists reloaded\" lists=1"},
      {"focus session started", {},
       [](auto& c) { c = config::StartFocus(c, kNow, config::FocusPresets()[0], 2).value(); },
       with({"KickFocus", "SyncPause"}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    TestHost host;
    host.failing = {"ApplyEgress"};
    host.groupRules["adult"] = {20, "||adult.example^\n"};
    testing::FakeClock clock(kNow);
    Loops loops(host, testing::WithClock(&clock));
    config::Config old = Before();
    if (c.before) c.before(old);
    host.Install(old);
    config::Config next = old;
    c.edit(next);
    loops.applyChange(Context::Background(), config::NewChange(old, next, kNow));
    EXPECT_EQ(host.calls.Take(), c.want);
    EXPECT_EQ(host.Settings(), next);
    if (!c.wantLog.empty()) {
      EXPECT_TRUE(logs.Has(c.wantLog)) << logs.All();
    }
  }
}

TEST(ApplyChange, FilterFollowsTheRules) {
  TestHost host;
  host.groupRules["adult"] = {20, "||adult.example^\n"};
  testing::FakeClock clock(kNow);
  Loops loops(host, testing::WithClock(&clock));
  config::Config old = Before();
  host.Install(old);
  config::Config next = old;
  next.Filtering.Block.push_back("more.example");
  next.Filtering.Groups.push_back("adult");
  loops.applyChange(Context::Background(), config::NewChange(old, next, kNow));
  EXPECT_EQ(host.Filter()->Check("more.example").Action, filter::ActionBlock);
  EXPECT_EQ(host.Filter()->Check("www.adult.example").Action, filter::ActionBlock);
  EXPECT_EQ(host.Filter()->Check("other.example").Action, filter::ActionNone);
}

// The swaps reach the real query handler.
TEST(ApplyChange, PolicyReachesTheQueryHandler) {
  TestHost host;
  filter::HandlerConfig hc;
  hc.Engine = host.Filter();
  auto handler = std::make_shared<filter::Handler>(hc);
  host.UseHandler(PolicyOf(handler));
  testing::FakeClock clock(kNow);
  Loops loops(host, testing::WithClock(&clock));
  config::Config old = Before();
  host.Install(old);
  config::Config next = old;
  next.Filtering.PauseUntil = kNow + Minute * 10;
  next.Filtering.BlockMode = "refused";
  next.SafeSearch.Enabled = true;
  next.SafeSearch.YouTube = "strict";
  ASSERT_EQ(handler->SafeSearch(), nullptr);
  loops.applyChange(Context::Background(), config::NewChange(old, next, kNow));
  EXPECT_EQ(handler->Mode(), "refused");
  EXPECT_EQ(handler->PausedUntil(), kNow + Minute * 10);
  EXPECT_NE(handler->SafeSearch(), nullptr);
  EXPECT_NE(handler->Schedule(), nullptr);
}

// With filtering off there is no handler and no filter engine: their steps
// are skipped while every feature is still applied.
TEST(ApplyChange, FilteringOffSkipsTheFilterSteps) {
  TestHost host(false);
  testing::FakeClock clock(kNow);
  Loops loops(host, testing::WithClock(&clock));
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
  EXPECT_EQ(host.calls.Take(), (Calls{"SetSettings", "RememberSettings", "SyncPause", "ApplyServiceLock",
                                      "ApplyBrowserPolicy"}));
}

TEST(ApplyChange, StatisticsPrivacyFollowsTheSetting) {
  if (!platform::IsElevated()) GTEST_SKIP() << "changing the database's list needs administrator rights";
  TestHost host;
  testing::FakeClock clock(kNow);
  Loops loops(host, testing::WithClock(&clock));
  const std::string db = host.StorePath().value();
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
  Loops loops(host, testing::WithClock(&clock));
  config::Config old = Before();
  old.Protection.UnblockDelay = Minute * 2;
  host.Install(old);
  config::Config next = old;
  next.Filtering.Block = config::NullableList<std::string>::Empty();
  loops.applyChange(Context::Background(), config::NewChange(old, next, kNow));
  EXPECT_EQ(host.calls.Take(), (Calls{"LimitPause", "ResetWatcher"}));
  EXPECT_EQ(host.Settings(), old);
  EXPECT_EQ(host.FileSettings(), old);
  EXPECT_TRUE(FileExists(config::PendingPath(host.Path())));
  EXPECT_EQ(host.Filter()->Check("blocked.example").Action, filter::ActionNone)
      << "the filter was never loaded with the rule here, and nothing reloaded it";
  EXPECT_TRUE(logs.Has("settings change held back by the unblock delay")) << logs.All();
}

// Two edits arriving at once are applied one after the other, never
// interleaved.
TEST(ApplyChange, ConcurrentEditsDoNotInterleave) {
  TestHost host;
  testing::FakeClock clock(kNow);
  Loops loops(host, testing::WithClock(&clock));
  config::Config old = Before();
  host.Install(old);
  config::Config a = old;
  a.Filtering.BlockMode = "zeroip";
  config::Config b = old;
  b.Protection.LockService = true;
  std::thread ta([&] { loops.applyChange(Context::Background(), config::NewChange(old, a, kNow)); });
  std::thread tb([&] { loops.applyChange(Context::Background(), config::NewChange(old, b, kNow)); });
  ta.join();
  tb.join();
  const Calls first = {"SetSettings", "RememberSettings", "SyncPause", "handler.BlockMode(zeroip)"};
  const Calls second = {"SetSettings", "RememberSettings", "SyncPause", "ApplyServiceLock"};
  Calls got = host.calls.Take();
  Calls ab = first, ba = second;
  ab.insert(ab.end(), second.begin(), second.end());
  ba.insert(ba.end(), first.begin(), first.end());
  EXPECT_TRUE(got == ab || got == ba) << ::testing::PrintToString(got);
}

}  // namespace
}  // namespace brisel::engineloop
