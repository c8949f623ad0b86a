#include <gtest/gtest.h>

#include <thread>

#include "internal/config/pending.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/testing_host.h"

namespace brisel::engineloop {
namespace {

using testing::FakeClock;
using testing::LocalSettings;
using testing::LogCapture;
using testing::TestHost;
using testing::WaitFor;
using testing::kNow;
using Calls = std::vector<std::string>;

// An owner who allowed one adult site and paused filtering for a while.
config::Config Loose(Time hard_moment_until) {
  config::Config c = LocalSettings();
  c.Filtering.Allow = {"x.example"};
  c.Filtering.PauseUntil = kNow + Minute * 10;
  c.Protection.HardMomentUntil = hard_moment_until;
  return c;
}

void AdultLists(TestHost& host) {
  host.groupRules["adult"] = {20, "||adult.example^\n||x.example^\n"};
}

TEST(HardMoment, ApplyTable) {
  struct Case {
    std::string name;
    bool filtering;
    Time now;
    bool on;
    Calls want;
    std::string wantPolicy;  // empty without a handler
    decision::Action wantAdult, wantAllowed;
    std::string wantLog;
  };
  const Time until = kNow + Hour * 2;
  const Case cases[] = {
      {"starts: allows and the pause end, risky groups blocked", true, kNow, true,
       {"LoadBundles", "FlushNames", "ApplyServiceLock"},
       "mode=nxdomain pause=none safesearch=on schedules=0 lookalikes=off rebinding=false",
       std::string(decision::ActionBlock), std::string(decision::ActionBlock),
       "msg=\"hard moment: everything risky blocked and loosening held back\" until=" + until.RFC3339Seconds()},
      {"ends: back to the settings as saved", true, until, false,
       {"LoadBundles", "FlushNames", "ApplyServiceLock"},
       "mode=nxdomain pause=" + (kNow + Minute * 10).RFC3339Seconds() +
           " safesearch=off schedules=0 lookalikes=off rebinding=false",
       std::string(decision::ActionNone), std::string(decision::ActionAllow),
       "the hard moment is over; protection is back to its settings"},
      {"filtering off: only the uninstall protection", false, kNow, true, {"ApplyServiceLock"}, "", "", "",
       "hard moment: everything risky blocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    TestHost host(c.filtering);
    AdultLists(host);
    FakeClock clock(c.now);
    Loops loops(host, host.state, host.Opts(&clock));
    host.Install(Loose(until));
    loops.applyHardMoment(Context::Background(), c.on);
    EXPECT_EQ(host.calls.Take(), c.want);
    if (c.filtering) {
      EXPECT_EQ(testing::PolicyText(host.Policy()), c.wantPolicy);
      EXPECT_EQ(host.Filter()->Check("www.adult.example").Action, c.wantAdult);
      EXPECT_EQ(host.Filter()->Check("x.example").Action, c.wantAllowed);
    }
    EXPECT_TRUE(logs.Has(c.wantLog)) << logs.All();
  }
}

// A hard moment started by an edit wakes the watch at once; its end is
// noticed on a kick; a weakening edit during it is held back to its end
// even without an unblock delay; lengthening it changes nothing else.
TEST(HardMoment, WatchStartsAndEndsOnTime) {
  LogCapture logs;
  TestHost host;
  AdultLists(host);
  FakeClock clock(kNow);
  Options opts = host.Opts(&clock);
  opts.HardMomentEvery = Hour;  // only kicks wake it in this test
  Loops loops(host, host.state, opts);
  config::Config old = LocalSettings();
  old.Filtering.Block = {"a.example"};
  host.Install(old);
  host.Filter()->LoadUser({"a.example"}, {});

  Context ctx = Context::WithCancel(Context::Background());
  std::thread watch([&] { loops.watches().hardMoment.Run(ctx, false); });

  const Time until = kNow + Hour;
  config::Config hard = old;
  hard.Protection.HardMomentUntil = until;
  loops.applyChange(ctx, config::NewChange(old, hard, kNow));
  ASSERT_TRUE(WaitFor([&] { return logs.Has("hard moment: everything risky blocked"); })) << logs.All();
  EXPECT_EQ(host.Filter()->Check("adult.example").Action, decision::ActionBlock);

  // Loosening during the hard moment waits for its end.
  config::Config weaker = hard;
  weaker.Filtering.Block = config::NullableList<std::string>::Empty();
  ASSERT_TRUE(config::Save(host.Path(), weaker));
  loops.applyChange(ctx, config::NewChange(hard, weaker, kNow + Minute));
  EXPECT_EQ(host.Settings(), hard);
  auto pending = config::LoadPending(config::PendingPath(host.Path()));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->ApplyAfter, until);
  EXPECT_EQ(host.Filter()->Check("a.example").Action, decision::ActionBlock);

  // Lengthening wakes the watch, which finds nothing to do.
  config::Config longer = hard;
  longer.Protection.HardMomentUntil = until + Hour;
  loops.applyChange(ctx, config::NewChange(hard, longer, kNow + Minute * 2));
  loops.watches().hardMoment.Kick();
  clock.Set(until + Hour);
  loops.watches().hardMoment.Kick();
  ASSERT_TRUE(WaitFor([&] { return logs.Has("the hard moment is over"); })) << logs.All();
  EXPECT_EQ(logs.Count("hard moment: everything risky blocked"), 1);
  EXPECT_EQ(host.Filter()->Check("adult.example").Action, decision::ActionNone);

  loops.applyDuePending(ctx);
  EXPECT_EQ(host.Filter()->Check("a.example").Action, decision::ActionNone);
  ctx.Cancel();
  watch.join();
  loops.watches().hardMoment.Kick();  // no watch: nothing to wake, nothing breaks
}

// Without a kick, the end of a hard moment is noticed on the watch's tick.
TEST(HardMoment, EndNoticedOnTheTick) {
  LogCapture logs;
  TestHost host;
  FakeClock clock(kNow);
  Options opts = host.Opts(&clock);
  opts.HardMomentEvery = Millisecond * 5;
  Loops loops(host, host.state, opts);
  host.Install(Loose(kNow + Hour));
  Context ctx = Context::WithCancel(Context::Background());
  std::thread watch([&] { loops.watches().hardMoment.Run(ctx, true); });
  clock.Set(kNow + Hour);
  EXPECT_TRUE(WaitFor([&] { return logs.Has("the hard moment is over"); })) << logs.All();
  ctx.Cancel();
  watch.join();
  EXPECT_EQ(logs.Count("hard moment: everything risky blocked"), 0) << "on at start: start-up enforced it";
}

}  // namespace
}  // namespace brisel::engineloop
