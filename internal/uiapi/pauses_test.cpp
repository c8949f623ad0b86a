// The time-bound operations on a fixed clock with the time zone pinned: the
// pause allowance and its limits, hard moments, focus sessions, plan states
// and their words; and the elevated road of a pause and a hard moment
// through the real engine.
#include "internal/uiapi/pauses.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/config/hardmoment.h"
#include "internal/config/pending.h"
#include "internal/configfile/edit.h"
#include "internal/guard/acl.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"
#include "internal/platform/script.h"
#include "internal/uiapi/fixture.h"

namespace brisel::uiapi {
namespace {

namespace script = platform::script;

// 2026-03-10 is a Tuesday.
Time Tue(int h, int m, int s = 0) { return Time::Local(2026, 3, 10, h, m, s); }

class PausesTest : public ApiTest {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    ASSERT_TRUE(MakeDirs(DirName(settings_)));
  }
  API At() { return Api(Second * 90, &clock_); }
  void Log(std::string day, int64_t count) {
    ASSERT_TRUE(config::WritePauseLog(DirName(settings_), config::PauseLog{std::move(day), count}));
  }

  FixedClock clock_{Tue(10, 0)};
};

TEST_F(PausesTest, Allowance) {
  struct Case {
    std::string name;
    config::PauseLimits limits;
    config::PauseLog log;
    PauseInfo want;
  };
  const std::vector<Case> cases = {
      {"no limits", {}, {}, {false, -1, -1, 0}},
      {"a length limit only", {0, 15}, {"2026-03-10", 2}, {true, -1, -1, 15}},
      {"three a day, none logged", {3, 0}, {}, {true, 3, 3, 0}},
      {"three a day, three yesterday", {3, 0}, {"2026-03-09", 3}, {true, 3, 3, 0}},
      {"three a day, one today", {3, 30}, {"2026-03-10", 1}, {true, 3, 2, 30}},
      {"three a day, five today: never negative", {3, 0}, {"2026-03-10", 5}, {true, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log(c.log.Day, c.log.Count);
    config::Config s = config::Default();
    s.Protection.Pauses = c.limits;
    EXPECT_EQ(At().Pauses(s, clock_.at), c.want);
  }
  // A damaged log counts as empty.
  ASSERT_TRUE(WriteFileAtomic(JoinPath(DirName(settings_), "pauses.json"), "{"));
  config::Config s = config::Default();
  s.Protection.Pauses = {2, 0};
  EXPECT_EQ(At().Pauses(s, clock_.at).Left, 2);
}

TEST_F(PausesTest, PauseWithinTheLimits) {
  config::Config stored = config::Default();
  stored.Protection.Pauses = {2, 15};
  stored.Protection.PasswordHash = PasswordHash();
  Store(stored);
  Log("2026-03-10", 1);
  struct Case {
    std::string name;
    Duration length;
    std::string password;
    std::string want;  // the error's text; empty: paused
  };
  const std::vector<Case> cases = {
      {"a minute past the cap is refused", Minute * 16 + Second, kPassword, "the longest pause allowed is 15 minutes"},
      {"no password", Minute * 10, "", std::string(partner::ErrNoPassword.text)},
      {"a wrong password", Minute * 10, "nope", std::string(guard::ErrIncorrectPassword.text)},
      {"up to a minute past the cap", Minute * 16, kPassword, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = At().Pause(c.length, c.password);
    if (c.want.empty()) {
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_EQ(Stored().Filtering.PauseUntil, clock_.at + c.length);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.want);
      EXPECT_TRUE(Stored().Filtering.PauseUntil.IsZero());
    }
  }
  ASSERT_TRUE(At().Resume(kPassword));
  EXPECT_TRUE(Stored().Filtering.PauseUntil.IsZero());

  Log("2026-03-10", 2);
  Status none = At().Pause(Minute, kPassword);
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), config::ErrNoPausesLeft)) << none.error().Message();
  EXPECT_TRUE(Stored().Filtering.PauseUntil.IsZero());
}

// Regression: under the unblock delay, a pause asked for again while
// another weakening change waits with it was refused as a second pause
// ("no pauses are left today") by the window and the tray, though only one
// had been asked for. A repeat of the pause waiting is that pause: allowed
// and counted once, whatever else waits.
TEST_F(PausesTest, ARepeatOfThePauseWaitingIsNotAnotherPause) {
  config::Config stored = config::Default();
  stored.Protection.Pauses = {1, 0};
  stored.Protection.UnblockDelay = Hour;
  stored.Protection.PasswordHash = PasswordHash();
  stored.Filtering.Block = {"w.example"};
  Store(stored);
  struct Case {
    std::string name;
    bool other_waits;  // a site's unblocking waits before the pause
    bool other_after;  // a site's unblocking is folded in five minutes after the first pause
  };
  for (const Case& c : {Case{"nothing else waits", false, false}, Case{"a site's unblocking waits", true, false},
                        Case{"a site's unblocking folded in minutes after the pause", false, true}}) {
    SCOPED_TRACE(c.name);
    Store(stored);
    std::remove(config::PendingPath(settings_).c_str());
    std::remove(JoinPath(DirName(settings_), "pauses.json").c_str());
    auto unblock = [&] {
      config::EditRequest r;
      r.Base = stored;
      r.Edited = stored;
      r.Edited.Filtering.Block.clear();
      r.Secret = kPassword;
      r.Now = clock_.at;
      ASSERT_EQ(config::Edit(settings_, r).Outcome, config::EditOutcome::kHeld);
    };
    if (c.other_waits) unblock();
    for (int i = 0; i < 3; i++) {
      Status st = At().Pause(Minute * 15, kPassword);
      ASSERT_TRUE(st) << "pause " << i + 1 << ": " << st.error().Message();
      clock_.at = clock_.at + Second * 20;
      if (i == 0 && c.other_after) {
        clock_.at = clock_.at + Minute * 5;
        unblock();
      }
    }
    EXPECT_EQ(config::ReadPauseLog(DirName(settings_))->Count, 1);
    auto waiting = config::LoadPending(config::PendingPath(settings_));
    ASSERT_TRUE(waiting) << waiting.error().Message();
    EXPECT_FALSE(waiting->Settings.Filtering.PauseUntil.IsZero());
    EXPECT_EQ(waiting->Settings.Filtering.Block.empty(), c.other_waits || c.other_after);
    EXPECT_TRUE(Stored().Filtering.PauseUntil.IsZero()) << "the file never holds the pause";
  }
}

TEST_F(PausesTest, UnreadableSettings) {
  ASSERT_TRUE(WriteFileAtomic(settings_, "{ not json"));
  Status st = At().Pause(Minute, "");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("settings"), std::string::npos) << st.error().Message();
  EXPECT_FALSE(At().StopFocus());
  Time end;
  EXPECT_FALSE(At().StartHardMoment(1, &end));
  EXPECT_EQ(ReadFile(settings_).value(), "{ not json");
}

TEST_F(PausesTest, HardMoment) {
  Store(config::Default());
  Time end;
  for (int64_t h : {0, 2, 48}) {
    Status st = At().StartHardMoment(h, &end);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "a hard moment lasts one of [1 4 24] hours, not " + std::to_string(h));
  }
  EXPECT_TRUE(Stored().Protection.HardMomentUntil.IsZero());

  ASSERT_TRUE(At().StartHardMoment(4, &end));
  EXPECT_EQ(end, clock_.at + Hour * 4);
  EXPECT_EQ(Stored().Protection.HardMomentUntil, end);

  // A shorter one never moves a later end.
  config::Config later = Stored();
  later.Protection.HardMomentUntil = clock_.at + Hour * 10;
  Store(later);
  ASSERT_TRUE(At().StartHardMoment(1, &end));
  EXPECT_EQ(end, clock_.at + Hour * 10);
  EXPECT_EQ(Stored().Protection.HardMomentUntil, clock_.at + Hour * 10);
}

TEST_F(PausesTest, FocusSession) {
  config::Config stored = config::Default();
  stored.Focus.Groups = {"social"};
  Store(stored);
  // Outside a session the groups a session would block.
  FocusInfo idle = Focus(clock_.at, Stored());
  EXPECT_FALSE(idle.On);
  EXPECT_EQ(idle.Groups, std::vector<std::string>{"social"});
  EXPECT_EQ(Focus(clock_.at, config::Default()).Groups, config::DefaultFocusGroups());

  FocusInfo view;
  Status unknown = At().StartFocus("sprint", 2, &view);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown focus length \"sprint\"");
  EXPECT_FALSE(view.On);

  // Stopping with none running saves nothing: the file keeps its bytes.
  const std::string before = ReadFile(settings_).value() + "\n";
  ASSERT_TRUE(WriteFileAtomic(settings_, before));
  ASSERT_TRUE(At().StopFocus());
  EXPECT_EQ(ReadFile(settings_).value(), before);

  ASSERT_TRUE(At().StartFocus("classic", 2, &view));
  const Time t = clock_.at;
  EXPECT_TRUE(view.On);
  EXPECT_EQ(view.Kind, "work");
  EXPECT_EQ(view.Round, 1);
  EXPECT_EQ(view.From, t);
  EXPECT_EQ(view.To, t + Minute * 25);
  EXPECT_EQ(view.Rounds, 2);
  EXPECT_EQ(view.Ends, t + Minute * 55);
  EXPECT_EQ(view.Groups, std::vector<std::string>{"social"});
  const std::vector<FocusPhaseInfo> plan = {{"work", 1, t, t + Minute * 25},
                                            {"break", 1, t + Minute * 25, t + Minute * 30},
                                            {"work", 2, t + Minute * 30, t + Minute * 55}};
  EXPECT_EQ(view.Plan, plan);
  EXPECT_EQ(Stored().Focus.Session.Started, t);

  // In the break, then ended early: asks nothing.
  clock_.at = t + Minute * 27;
  EXPECT_EQ(Focus(clock_.at, Stored()).Kind, "break");
  ASSERT_TRUE(At().StopFocus());
  EXPECT_EQ(Stored().Focus.Session.Ended, clock_.at);
  EXPECT_FALSE(Focus(clock_.at, Stored()).On);
}

TEST_F(PausesTest, PlanStates) {
  config::Plan office;
  office.ID = "office";
  office.Name = "Office";
  office.On = true;
  office.When = "block_during";
  office.Windows = {{{"mon", "tue", "wed", "thu", "fri"}, "09:00", "17:00"}};
  config::Plan off = office;
  off.ID = "off";
  off.On = false;
  config::Config c = config::Default();
  c.Plans = {office, off};
  struct Case {
    std::string name;
    Time now;
    std::vector<PlanState> want;
  };
  const std::vector<Case> cases = {
      {"in the window", Tue(10, 0), {{"office", true, true, "17:00"}, {"off", false, false, ""}}},
      {"after it", Tue(20, 0), {{"office", true, false, "Wed 09:00"}, {"off", false, false, ""}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(At().planStates(c, k.now), k.want);
  }
  // A hard moment makes every plan that is on block at all times.
  c.Protection.HardMomentUntil = Tue(22, 0);
  const std::vector<PlanState> hard = {{"office", true, true, ""}, {"off", false, false, ""}};
  EXPECT_EQ(At().planStates(c, Tue(20, 0)), hard);
}

TEST_F(PausesTest, WhenWords) {
  struct Case {
    std::string name;
    Time t;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"later today", Tue(17, 5), "17:05"},
      {"just before midnight", Tue(23, 59), "23:59"},
      {"tomorrow", Time::Local(2026, 3, 11, 9, 0), "Wed 09:00"},
      {"the same day a year on", Time::Local(2027, 3, 10, 8, 0), "Wed 08:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(whenWords(c.t, Tue(10, 0)), c.want);
  }
}

// On a protected file a standard user's pause and hard moment go through
// one elevated run each; the engine checks the pause again.
TEST_F(PausesTest, ElevatedFallback) {
  Store(config::Default());
  ASSERT_TRUE(guard::Protect(settings_));
  script::SetIdentity(script::Identity::kStandardUser, "alice");
  const Time before = Time::Now();
  ASSERT_TRUE(Api().Pause(Minute * 10, "")) << "pause";
  EXPECT_GT(Stored().Filtering.PauseUntil, before);
  Time end;
  Status st = Api().StartHardMoment(1, &end);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(Stored().Protection.HardMomentUntil, end);
  ASSERT_TRUE(Api().StopFocus());
  auto runs = script::ShellRuns();
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->size(), 2u);
}

}  // namespace
}  // namespace brisel::uiapi
