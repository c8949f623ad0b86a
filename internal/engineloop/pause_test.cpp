#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/config/hardmoment.h"
#include "internal/config/pending.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/pause.h"
#include "internal/engineloop/testing_host.h"

namespace brisel::engineloop {
namespace {

using testing::FakeClock;
using testing::LocalSettings;
using testing::LogCapture;
using testing::TestHost;
using testing::kNow;
using Calls = std::vector<std::string>;

const std::string kToday = kNow.Day();
const std::string kYesterday = (kNow - Hour * 24).Day();

// The day's pause limits of the old settings on a change that starts or
// lengthens a pause, and the pause log in the settings folder.
TEST(LimitPause, Table) {
  struct Case {
    std::string name;
    config::PauseLimits limits;  // of the settings in force
    Time oldPause;               // the pause running before the change
    std::optional<config::PauseLog> logBefore;
    std::function<void(config::Config&)> edit;
    bool wantAllowed;  // the pause of the change goes through
    bool wantWeakens;  // the change still weakens protection afterwards
    config::PauseLog wantLog;
    std::string wantLine;  // a text some log line holds, when not empty
    // The pause waiting as the pending change, asked that long before now.
    std::optional<Duration> waitingSince = std::nullopt;
  };
  const Time running = kNow + Minute * 20;
  auto pauseFor = [](Duration d) { return [d](config::Config& c) { c.Filtering.PauseUntil = kNow + d; }; };
  const Case cases[] = {
      {"three a day, three taken today: refused", {3, 0}, Time(), config::PauseLog{kToday, 3}, pauseFor(Minute * 10),
       false, false, {kToday, 3}, "pause refused: past the day's pauses"},
      {"three a day, three taken yesterday: allowed and counted as today's first", {3, 0}, Time(),
       config::PauseLog{kYesterday, 3}, pauseFor(Minute * 10), true, true, {kToday, 1},
       "msg=\"pause counted\" today=1 per_day=3"},
      {"only a longest pause: 31 minutes allowed, counted with no daily limit", {0, 30}, Time(), std::nullopt,
       pauseFor(Minute * 31), true, true, {kToday, 1}, "msg=\"pause counted\" today=1 per_day=0"},
      {"only a longest pause: a second longer refused", {0, 30}, Time(), std::nullopt,
       pauseFor(Minute * 31 + Second), false, false, {},
       "msg=\"pause refused: longer than the longest allowed\" err=\"the longest pause allowed is 30 minutes\""},
      {"shortening a running pause is neither limited nor counted", {1, 10}, running, config::PauseLog{kToday, 1},
       pauseFor(Minute * 5), true, false, {kToday, 1}, ""},
      {"ending a running pause is neither limited nor counted", {1, 10}, running, config::PauseLog{kToday, 1},
       [](config::Config& c) { c.Filtering.PauseUntil = Time(); }, true, false, {kToday, 1}, ""},
      {"lengthening a running pause past the day's pauses: refused", {1, 0}, running,
       config::PauseLog{kToday, 1}, pauseFor(Minute * 40), false, false, {kToday, 1},
       "pause refused: past the day's pauses"},
      {"raising the daily limit with the pause: judged by the old limit", {1, 0}, Time(),
       config::PauseLog{kToday, 1},
       [](config::Config& c) {
         c.Protection.Pauses.PerDay = 5;
         c.Filtering.PauseUntil = kNow + Minute * 10;
       },
       false, true, {kToday, 1}, "pause refused: past the day's pauses"},
      {"the pause waiting as the pending change, written again: neither limited nor counted", {1, 10}, Time(),
       config::PauseLog{kToday, 1}, pauseFor(Minute * 10), true, true, {kToday, 1}, "", Second * 30},
      {"a longer pause than the one waiting: refused past the day's pauses", {1, 0}, Time(),
       config::PauseLog{kToday, 1}, pauseFor(Minute * 20), false, false, {kToday, 1},
       "pause refused: past the day's pauses", Second * 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    TestHost host;
    FakeClock clock(kNow);
    Loops loops(host, host.state, host.Opts(&clock));
    config::Config old = LocalSettings();
    old.Protection.Pauses = c.limits;
    old.Filtering.PauseUntil = c.oldPause;
    host.Install(old);
    if (c.logBefore) {
      ASSERT_TRUE(config::WritePauseLog(host.Dir(), *c.logBefore));
    }
    if (c.waitingSince) {
      // A ten-minute pause held back, with a site's unblocking beside it.
      const Time asked = kNow - *c.waitingSince;
      config::PendingChange p{asked, asked + Hour, {"filtering paused for 10m0s"}, old, old};
      p.Settings.Filtering.PauseUntil = asked + Minute * 10;
      p.Settings.Filtering.Block = {};
      ASSERT_TRUE(config::SavePending(config::PendingPath(host.Path()), p));
    }
    std::shared_ptr<Watcher> w = loops.makeWatcher(FingerprintOf(host.Path()));
    // The owner's edit, as the watcher finds it.
    config::Config next = old;
    c.edit(next);
    ASSERT_TRUE(config::Save(host.Path(), next));
    ASSERT_TRUE(w->Reload());

    const config::Change got = limitPause(host.state, loops.Now(), config::NewChange(old, next, kNow));
    const Time wantPause = c.wantAllowed ? next.Filtering.PauseUntil : c.oldPause;
    EXPECT_EQ(got.New.Filtering.PauseUntil, wantPause);
    EXPECT_EQ(got.New.Protection.Pauses, next.Protection.Pauses) << "only the pause is taken out";
    EXPECT_EQ(!got.Weakens.empty(), c.wantWeakens) << ::testing::PrintToString(got.Weakens);
    EXPECT_EQ(host.FileSettings().Filtering.PauseUntil, wantPause);
    EXPECT_TRUE(host.WatcherInStep());
    auto day = config::ReadPauseLog(host.Dir());
    ASSERT_TRUE(day);
    EXPECT_EQ(*day, c.wantLog);
    if (!c.wantLine.empty()) {
      EXPECT_TRUE(logs.Has(c.wantLine)) << logs.All();
    } else {
      EXPECT_FALSE(logs.Has("pause counted") || logs.Has("pause refused")) << logs.All();
    }
  }
}

// A refused pause never reaches the running filter: the settings in force,
// the file and the handler stay unpaused, and nothing is brought into line.
TEST(LimitPause, RefusedPauseAppliesNothing) {
  LogCapture logs;
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = LocalSettings();
  old.Protection.Pauses = {1, 0};
  host.Install(old);
  ASSERT_TRUE(config::WritePauseLog(host.Dir(), {kToday, 1}));
  config::Config next = old;
  next.Filtering.PauseUntil = kNow + Minute * 10;
  ASSERT_TRUE(config::Save(host.Path(), next));
  loops.applyChange(Context::Background(), config::NewChange(old, next, kNow));
  EXPECT_EQ(host.Settings(), old);
  EXPECT_EQ(host.FileSettings(), old);
  EXPECT_FALSE(host.Policy().Paused(kNow));
  EXPECT_FALSE(loops.watches().pause.On());
  EXPECT_EQ(host.calls.Take(), Calls{"RememberSettings"});
  EXPECT_FALSE(logs.Has("filtering paused")) << logs.All();
}

// One pass of the pause watch, as its background task makes it.
void PauseWatchPass(Loops& loops) {
  Context ctx = Context::WithCancel(Context::Background());
  ctx.Cancel();
  loops.watches().pause.Run(ctx);
}

// The pause watch notices when the enforced pause state flips, also when
// nothing was edited: a pause that runs out by the clock, a hard moment
// started during a pause.
TEST(SyncPause, FlipsTable) {
  struct Case {
    std::string name;
    std::function<void(Loops&, TestHost&, FakeClock&)> meanwhile;
    Calls want;  // what was brought into line meanwhile
  };
  const Calls flip = {"ApplyPaths", "ApplyApps", "FlushNames"};
  const Time end = kNow + Minute * 10;
  const Case cases[] = {
      // The ended pause also leaves the settings (kept as the last good
      // copy), so setting the clock back brings nothing back.
      {"the pause runs out by the clock",
       [&](Loops& loops, TestHost& host, FakeClock& clock) {
         clock.Set(end);
         PauseWatchPass(loops);
         EXPECT_TRUE(host.Settings().Filtering.PauseUntil.IsZero());
         EXPECT_TRUE(host.FileSettings().Filtering.PauseUntil.IsZero());
         clock.Set(end - Hour * 2);
         PauseWatchPass(loops);
       },
       {"ApplyPaths", "ApplyApps", "FlushNames", "RememberSettings"}},
      {"a hard moment starts during the pause",
       [&](Loops& loops, TestHost& host, FakeClock&) {
         config::Config hard = host.Settings();
         hard.Protection.HardMomentUntil = kNow + Hour;
         loops.applyChange(Context::Background(), config::NewChange(host.Settings(), hard, kNow));
         PauseWatchPass(loops);
       },
       // The edit itself finds the pause gone from the enforced view, then
       // loads the lists of the hard moment's groups.
       {"RememberSettings", "ApplyPaths", "ApplyApps", "FlushNames", "LoadBundles", "FlushNames"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    TestHost host;
    FakeClock clock(kNow);
    Loops loops(host, host.state, host.Opts(&clock));
    config::Config paused = LocalSettings();
    paused.Filtering.PauseUntil = end;
    host.Install(paused);

    PauseWatchPass(loops);
    EXPECT_TRUE(loops.watches().pause.On());
    EXPECT_TRUE(host.Policy().Paused(kNow));
    EXPECT_EQ(host.calls.Take(), flip);
    EXPECT_TRUE(logs.Has("paused: only the malware and scam protection blocks until the pause ends")) << logs.All();
    PauseWatchPass(loops);
    EXPECT_EQ(host.calls.Take(), Calls{}) << "no flip, nothing to bring into line";

    c.meanwhile(loops, host, clock);
    EXPECT_FALSE(loops.watches().pause.On());
    EXPECT_FALSE(host.Policy().Paused(clock.Now()));
    EXPECT_EQ(logs.Count("pause over: blocking again"), 1) << logs.All();
    EXPECT_EQ(host.calls.Take(), c.want);
  }
}

}  // namespace
}  // namespace brisel::engineloop

namespace brisel::engineloop {
namespace {

// The interface saves another edit while the engine is refusing a pause:
// the engine's write-back neither overwrites that edit nor takes it for its
// own write; the watcher reports it next, and the pause in it is refused
// again against the corrected settings.
TEST(LimitPause, RefusalKeepsAConcurrentEdit) {
  LogCapture logs;
  TestHost host;
  FakeClock clock(kNow);
  Loops loops(host, host.state, host.Opts(&clock));
  config::Config old = LocalSettings();
  old.Protection.Pauses = {1, 0};
  host.Install(old);
  ASSERT_TRUE(config::WritePauseLog(host.Dir(), {kToday, 1}));
  std::shared_ptr<Watcher> w = loops.makeWatcher(FingerprintOf(host.Path()));
  config::Config paused = old;
  paused.Filtering.PauseUntil = kNow + Minute * 10;
  ASSERT_TRUE(config::Save(host.Path(), paused));
  ASSERT_TRUE(w->Reload());
  // Saved by the interface from the file it read, pause and all.
  config::Config concurrent = paused;
  concurrent.Filtering.Block.push_back("example.com");
  ASSERT_TRUE(config::Save(host.Path(), concurrent));

  const config::Change first = limitPause(host.state, loops.Now(), config::NewChange(old, paused, kNow));
  EXPECT_TRUE(first.New.Filtering.PauseUntil.IsZero());
  EXPECT_EQ(host.FileSettings(), concurrent) << "the concurrent edit was overwritten";
  ASSERT_TRUE(w->dirty()) << "the concurrent edit was hidden from the watcher";

  auto next = w->Reload();
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->has_value()) << "the concurrent edit was not reported";
  const config::Change second = limitPause(host.state, loops.Now(), **next);
  EXPECT_TRUE(second.New.Filtering.PauseUntil.IsZero()) << "the pause slipped through with the other edit";
  config::Config want = concurrent;
  want.Filtering.PauseUntil = Time();
  EXPECT_EQ(host.FileSettings(), want);
  EXPECT_TRUE(host.WatcherInStep());
}

}  // namespace
}  // namespace brisel::engineloop
