#include "internal/engineloop/feature.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/config/enforced.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/testing_host.h"

namespace brisel::engineloop {
namespace {

using testing::LocalSettings;
using testing::LogCapture;
using testing::TestHost;
using testing::kNow;
using Calls = std::vector<std::string>;

// The call each feature row makes; the log privacy row is seen through the
// database path it asks for.
const Calls kStartOrder = {"TakeOverDNS",     "SetNewSites",      "ApplyServiceLock", "ApplyWebFilter",
                           "StorePath",       "BaselineHosts",    "ApplyEgress",      "ApplyPaths",
                           "ApplyApps",       "ApplyBrowserLock", "ApplyExtensions",  "ApplyPageFilter",
                           "ApplyBrowserPolicy"};

// The feature calls of calls, in order, without the filter's own steps.
Calls featureCalls(const Calls& calls) {
  const std::set<std::string> features(kStartOrder.begin(), kStartOrder.end());
  Calls out;
  for (const std::string& c : calls) {
    if (features.contains(c) || c == "ApplyUpstream") out.push_back(c);
  }
  return out;
}

// Every feature's own setting switched, in one edit.
config::Config flipped(config::Config c) {
  c.SystemDNS.Apply = !c.SystemDNS.Apply;
  c.FakeSite.BlockLookalikes = !c.FakeSite.BlockLookalikes;
  c.Protection.LockService = !c.Protection.LockService;
  c.WebFilter.Enabled = !c.WebFilter.Enabled;
  c.Statistics.Private = !c.Statistics.Private;
  c.Hosts.Watch = !c.Hosts.Watch;
  c.Egress.Enabled = !c.Egress.Enabled;
  c.Paths.Enabled = !c.Paths.Enabled;
  c.Apps.Enabled = !c.Apps.Enabled;
  c.Lock.Enabled = !c.Lock.Enabled;
  c.Extensions.Enabled = !c.Extensions.Enabled;
  c.PageFilter.Enabled = !c.PageFilter.Enabled;
  c.Browsers.BlockIncognito = !c.Browsers.BlockIncognito;
  return c;
}

struct Fixture {
  explicit Fixture(std::vector<std::string> failing = {}) {
    host.failing = std::move(failing);
    Options o = host.Opts(&clock);
    o.StorePath = [this]() -> Result<std::string> {
      host.calls.Add("StorePath");
      return host.Dir() + "/brisel.db";
    };
    loops.emplace(host, host.state, std::move(o));
  }
  TestHost host;
  testing::FakeClock clock{kNow};
  std::optional<Loops> loops;
};

// The start and every change walk the one table: the start applies every
// feature once, in the table's order; an edit switching every feature
// re-applies each once, in the same order, and so does the edit back
// (taking over DNS needs a restart, and switching the hosts watch off
// starts nothing).
TEST(Features, StartAndChangesApplyEachFeatureOnceInOrder) {
  Fixture f;
  config::Config start = LocalSettings();
  start.SystemDNS.Apply = true;
  start.Hosts.Watch = false;
  f.host.Install(start);
  ASSERT_TRUE(f.loops->startFeatures(Context::Background(), start));
  EXPECT_EQ(featureCalls(f.host.calls.Take()), kStartOrder);

  const config::Config next = flipped(start);
  f.loops->applyChange(Context::Background(), config::NewChange(start, next, kNow));
  const Calls there = {"SetNewSites", "ApplyServiceLock", "ApplyWebFilter",   "StorePath",
                       "BaselineHosts", "ApplyEgress",    "ApplyUpstream",    "ApplyPaths",
                       "ApplyApps",     "ApplyBrowserLock", "ApplyExtensions", "ApplyPageFilter",
                       "ApplyBrowserPolicy"};
  EXPECT_EQ(featureCalls(f.host.calls.Take()), there);

  f.loops->applyChange(Context::Background(), config::NewChange(next, start, kNow));
  Calls back = there;
  std::erase(back, "BaselineHosts");
  EXPECT_EQ(featureCalls(f.host.calls.Take()), back);
}

// The hooks that act on the enforced view are handed the one view the step
// published, at start and on a change: during a hard moment that is the
// hard moment's view, not the settings as saved.
TEST(Features, HooksAreHandedThePublishedView) {
  const Calls hooks = {"ApplyServiceLock", "ApplyWebFilter", "ApplyBrowserPolicy"};
  Fixture f;
  config::Config start = LocalSettings();
  start.Protection.HardMomentUntil = kNow + Hour;
  f.host.Install(start);
  ASSERT_TRUE(f.loops->startFeatures(Context::Background(), start));
  ASSERT_NE(config::Enforced(start, kNow), start);
  Calls atStart = hooks;
  atStart.push_back("SetNewSites");
  for (const std::string& hook : atStart) {
    SCOPED_TRACE(hook);
    EXPECT_EQ(f.host.Handed(hook), config::Enforced(start, kNow));
  }

  // An edit that only strengthens, so the hard moment does not hold it back.
  config::Config next = start;
  next.Protection.LockService = !start.Protection.LockService;
  next.WebFilter.Enabled = !start.WebFilter.Enabled;
  next.Browsers.BlockIncognito = !start.Browsers.BlockIncognito;
  f.host.calls.Take();
  f.loops->applyChange(Context::Background(), config::NewChange(start, next, kNow));
  ASSERT_EQ(featureCalls(f.host.calls.Take()), hooks);
  for (const std::string& hook : hooks) {
    SCOPED_TRACE(hook);
    EXPECT_EQ(f.host.Handed(hook), f.host.state.Enforced());
    EXPECT_EQ(f.host.Handed(hook), config::Enforced(next, kNow));
  }
}

// Only taking over DNS fails the start; any other failing feature is
// logged, with the rest applied after it.
TEST(Features, OnlyTakingOverDNSFailsTheStart) {
  {
    LogCapture logs;
    Fixture f({"ApplyPaths", "ApplyBrowserPolicy"});
    config::Config c = LocalSettings();
    c.SystemDNS.Apply = true;
    f.host.Install(c);
    ASSERT_TRUE(f.loops->startFeatures(Context::Background(), c));
    EXPECT_EQ(featureCalls(f.host.calls.Take()), kStartOrder);
    EXPECT_TRUE(logs.Has("msg=\"could not apply folder and file blocks; DNS filtering continues\"")) << logs.All();
    EXPECT_TRUE(logs.Has("could not apply the browser DoH policy")) << logs.All();
  }
  {
    Fixture f({"TakeOverDNS"});
    config::Config c = LocalSettings();
    c.SystemDNS.Apply = true;
    f.host.Install(c);
    EXPECT_FALSE(f.loops->startFeatures(Context::Background(), c));
    EXPECT_EQ(featureCalls(f.host.calls.Take()), Calls{"TakeOverDNS"});
  }
}

// The stop walks the same table in the same order: every feature lets go
// once, also after one failed to, and the stop answers with the failures.
TEST(Features, StopWalksTheTableInOrderAndJoinsFailures) {
  Fixture f({"Stop ApplyPaths", "Stop ApplyBrowserPolicy"});
  config::Config c = LocalSettings();
  c.SystemDNS.Apply = true;
  f.host.Install(c);
  ASSERT_TRUE(f.loops->startFeatures(Context::Background(), c));
  f.host.calls.Take();

  Status st = f.loops->stopFeatures(Context::Background());
  Calls want;
  for (const std::string& call : kStartOrder) {
    // Fake-site protection and statistics privacy hold nothing to hand back.
    if (call != "SetNewSites" && call != "StorePath") want.push_back("Stop " + call);
  }
  EXPECT_EQ(f.host.calls.Take(), want);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("Stop ApplyPaths failed"), std::string::npos) << st.error().Message();
  EXPECT_NE(st.error().Message().find("Stop ApplyBrowserPolicy failed"), std::string::npos) << st.error().Message();
}

// An event of the clock re-applies the rows that follow it, in the table's
// order, and publishes the enforced view it worked out.
TEST(Features, EventsApplyTheRowsThatFollowThem) {
  struct Case {
    Event event;
    Calls want;
  };
  const Case cases[] = {
      {kHardMoment, {"ApplyServiceLock"}},
      {kPause, {"ApplyPaths", "ApplyApps"}},
      {kPlans, {"ApplyApps"}},
      {kFocus, {}},
      {kLimits, {"ApplyApps"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EventName(c.event));
    Fixture f;
    config::Config hard = LocalSettings();
    hard.Protection.HardMomentUntil = kNow + Hour;
    f.host.Install(hard);
    f.loops->post(Context::Background(), c.event);
    EXPECT_EQ(featureCalls(f.host.calls.Take()), c.want);
    EXPECT_EQ(f.host.state.Enforced(), config::Enforced(hard, kNow));
    EXPECT_NE(f.host.state.Enforced(), hard) << "the hard moment's view, not the settings as saved";
  }
}

// The DNS policy follows the view the last event published, at the loops'
// clock: once the clock passes a hard moment's end, an input that changes
// before the watch posts its event (the sites whose time is spent) keeps
// the hard moment's view; the event then moves the policy to the view
// after it.
TEST(Features, DnsPolicyFollowsThePublishedView) {
  Fixture f;
  config::Config saved = LocalSettings();
  saved.Protection.HardMomentUntil = kNow + Hour;
  saved.Filtering.PauseUntil = kNow + Hour * 3;
  saved.SafeSearch.Enabled = false;
  f.host.Install(saved);
  f.loops->post(Context::Background(), kHardMoment);
  const std::string during = testing::PolicyText(f.host.Policy());
  ASSERT_NE(during.find("pause=none safesearch=on"), std::string::npos) << during;

  f.clock.Advance(Hour * 2);
  f.loops->setSpent({"spent.example"});
  EXPECT_EQ(testing::PolicyText(f.host.Policy()), during) << "the view the last event published";
  EXPECT_EQ(f.host.Policy().Spent, std::vector<std::string>{"spent.example"});

  f.loops->post(Context::Background(), kHardMoment);
  const std::string after = testing::PolicyText(f.host.Policy());
  EXPECT_NE(after.find("pause=" + saved.Filtering.PauseUntil.RFC3339Seconds() + " safesearch=off"),
            std::string::npos)
      << after;
  EXPECT_EQ(f.host.state.Enforced(), config::Enforced(saved, kNow + Hour * 2));
  EXPECT_EQ(f.host.Policy().Spent, std::vector<std::string>{"spent.example"});
}

}  // namespace
}  // namespace brisel::engineloop
