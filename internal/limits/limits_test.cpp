#include "internal/limits/limits.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::limits {
namespace {

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
  }
};

usage::Sample At(Time t, std::string exe, bool active = true) {
  usage::Sample s;
  s.At = t;
  s.Exe = std::move(exe);
  s.Active = active;
  return s;
}

Ledger Day(std::string day, std::map<std::string, int64_t> used = {}) {
  Ledger l;
  l.Day = std::move(day);
  l.Used = std::move(used);
  return l;
}

// A status with the figures a case checks; the names are filled by the test.
Status Figures(int64_t allowance, int64_t used, int64_t left, bool out = false, bool unlimited = false) {
  Status s;
  s.Allowance = allowance;
  s.Used = used;
  s.Left = left;
  s.Out = out;
  s.Unlimited = unlimited;
  return s;
}

TEST_F(LedgerTest, AddCreditsTheIntervalToThePreviousSample) {
  struct Step {
    uint32_t stream;
    Time at;
    std::string exe;
    bool active = true;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::map<std::string, int64_t> want;
    std::string wantDay;
  };
  const Time t0 = Time::Local(2026, 12, 14, 10, 0, 0);
  const Time late = Time::Local(2026, 12, 14, 23, 59, 55);
  const Time dstEve = Time::Local(2026, 3, 29, 1, 59, 55);  // clocks jump 02:00 -> 03:00
  std::vector<Case> cases = {
      {"5 s apart add 5000 each", {{1, t0, "game.exe"}, {1, t0 + Second * 5, "game.exe"},
                                   {1, t0 + Second * 10, "game.exe"}},
       {{"game.exe", 10000}}, "2026-12-14"},
      {"a 40 s gap counts 15 s", {{1, t0, "game.exe"}, {1, t0 + Second * 40, "game.exe"}},
       {{"game.exe", 15000}}, "2026-12-14"},
      {"time going back adds nothing but replaces the sample",
       {{1, t0, "game.exe"}, {1, t0 - Second * 3, "game.exe"}, {1, t0 + Second * 1, "game.exe"}},
       {{"game.exe", 4000}}, "2026-12-14"},
      {"equal times add nothing", {{1, t0, "game.exe"}, {1, t0, "game.exe"}}, {}, "2026-12-14"},
      {"the interval goes to the program that was in front",
       {{1, t0, "game.exe"}, {1, t0 + Second * 5, "other.exe"}, {1, t0 + Second * 12, "game.exe"}},
       {{"game.exe", 5000}, {"other.exe", 7000}}, "2026-12-14"},
      {"an inactive previous sample credits nothing",
       {{1, t0, "game.exe", false}, {1, t0 + Second * 5, "game.exe"}}, {}, "2026-12-14"},
      {"a key no longer limited credits nothing",
       {{1, t0, "old.exe"}, {1, t0 + Second * 5, "game.exe"}}, {}, "2026-12-14"},
      {"two sessions on one key count twice",
       {{1, t0, "game.exe"}, {2, t0, "game.exe"}, {1, t0 + Second * 5, "game.exe"},
        {2, t0 + Second * 5, "game.exe"}},
       {{"game.exe", 10000}}, "2026-12-14"},
      {"23:59:55 to 00:00:05 rolls and credits from midnight",
       {{1, late - Second * 5, "game.exe"}, {1, late, "game.exe"}, {1, late + Second * 10, "game.exe"}},
       {{"game.exe", 5000}}, "2026-12-15"},
      {"23:59:40 to 00:00:20 credits nothing (the window ends before midnight)",
       {{1, late - Second * 15, "game.exe"}, {1, late + Second * 25, "game.exe"}}, {}, "2026-12-15"},
      {"across the spring change real time is counted",
       {{1, dstEve, "game.exe"}, {1, dstEve + Second * 10, "game.exe"}},
       {{"game.exe", 10000}}, "2026-03-29"},
      {"the autumn change's repeated hour is counted once per real second",
       {{1, Time::Local(2026, 10, 25, 2, 59, 55), "game.exe"},
        {1, Time::Local(2026, 10, 25, 2, 59, 55) + Second * 10, "game.exe"}},
       {{"game.exe", 10000}}, "2026-10-25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Counter ctr;
    ctr.limited = {"game.exe", "other.exe"};
    for (const auto& s : c.steps) ctr.Add(s.stream, At(s.at, s.exe, s.active));
    EXPECT_EQ(ctr.ledger.Used, c.want);
    EXPECT_EQ(ctr.ledger.Day, c.wantDay);
    EXPECT_EQ(ctr.ledger.Measuring, c.steps.back().at);
  }
}

// Where clocks go back at midnight the day starts at the first midnight:
// every second of the first hour counts, whatever offset the C library was
// last asked about (a settings edit reads wall times between samples).
TEST_F(LedgerTest, ADayWhoseMidnightRepeatsCountsItsFirstHour) {
  struct Case {
    std::string zone;
    Time firstMidnight;
    std::string day;
  };
  const Case cases[] = {
      {"America/Havana", Time::UTC(2026, 11, 1, 4), "2026-11-01"},
      {"Atlantic/Azores", Time::UTC(2026, 10, 25, 0), "2026-10-25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    setenv("TZ", c.zone.c_str(), 1);
    tzset();
    Counter ctr;
    ctr.limited = {"game.exe"};
    ctr.Add(1, At(c.firstMidnight - Second * 5, "game.exe"));
    for (Time t = c.firstMidnight; t <= c.firstMidnight + Hour; t = t + Second * 5) {
      (void)Time::Local(2026, 12, 1, 0, 30);  // a wall time at the other offset
      ctr.Add(1, At(t, "game.exe"));
    }
    EXPECT_EQ(ctr.ledger.Day, c.day);
    EXPECT_EQ(ctr.ledger.Used["game.exe"], 3600 * 1000);
  }
  setenv("TZ", "Europe/Paris", 1);
  tzset();
}

TEST_F(LedgerTest, ForgetMakesTheNextSampleCreditNothing) {
  Counter ctr;
  ctr.limited = {"game.exe"};
  const Time t0 = Time::Local(2026, 12, 14, 10, 0, 0);
  ctr.Add(1, At(t0, "game.exe"));
  ctr.Forget(1);
  ctr.Add(1, At(t0 + Second * 5, "game.exe"));
  EXPECT_TRUE(ctr.ledger.Used.empty());
}

TEST_F(LedgerTest, RollNeverGoesBackAndClearsTheDay) {
  Ledger l = Day("2026-12-15", {{"a.exe", 5}});
  l.Ended = {{"a.exe", true}};
  l.Measuring = Time::Local(2026, 12, 15, 1);
  l.Blocked = {"x.com"};
  EXPECT_FALSE(l.Roll(Time::Local(2026, 12, 14, 12)));  // clock set back: tomorrow's file stays
  EXPECT_FALSE(l.Roll(Time::Local(2026, 12, 15, 23, 59, 59)));
  EXPECT_EQ(l.Used.size(), 1u);
  EXPECT_TRUE(l.Roll(Time::Local(2026, 12, 16, 0, 0, 0)));
  EXPECT_EQ(l, Day("2026-12-16"));
  Ledger empty;
  EXPECT_TRUE(empty.Roll(Time::Local(2026, 12, 14)));
  EXPECT_EQ(empty.Day, "2026-12-14");
}

config::TimeLimit Rule(std::string exe, int64_t weekdays, int64_t weekend) {
  config::TimeLimit r;
  r.Exe = std::move(exe);
  r.Weekdays = weekdays;
  r.Weekend = weekend;
  return r;
}

TEST_F(LedgerTest, StatusesFollowTheLedgersDay) {
  struct Case {
    std::string name;
    std::string day;  // the ledger's
    config::TimeLimit rule;
    int64_t usedMs;
    Status want;
  };
  const std::vector<Case> cases = {
      {"0 minutes is out at once", "2026-12-14", Rule("a.exe", 0, 60), 0,
       Figures(0, 0, 0, true)},
      {"1440 minutes is unlimited", "2026-12-14", Rule("a.exe", 1440, 60), 90000000,
       Figures(86400, 90000, 0, false, true)},
      {"1439 minutes is limited", "2026-12-14", Rule("a.exe", 1439, 60), 1000,
       Figures(86340, 1, 86339)},
      {"out compares milliseconds", "2026-12-14", Rule("a.exe", 1, 60), 59999,
       Figures(60, 59, 0)},
      {"out at exactly the allowance", "2026-12-14", Rule("a.exe", 1, 60), 60000,
       Figures(60, 60, 0, true)},
      {"Saturday takes the weekend", "2026-12-12", Rule("a.exe", 10, 20), 0,
       Figures(1200, 0, 1200)},
      {"Sunday takes the weekend", "2026-12-13", Rule("a.exe", 10, 20), 0,
       Figures(1200, 0, 1200)},
      {"Friday takes weekdays", "2026-12-11", Rule("a.exe", 10, 20), 0,
       Figures(600, 0, 600)},
      {"an empty ledger takes now's weekday (Monday)", "", Rule("a.exe", 10, 20), 0,
       Figures(600, 0, 600)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ledger l = Day(c.day, {{"a.exe", c.usedMs}, {"gone.exe", 5}});
    auto got = l.Statuses({c.rule}, Time::Local(2026, 12, 14, 12));
    ASSERT_EQ(got.size(), 1u);
    Status want = c.want;
    want.Key = want.Exe = want.Name = "a.exe";
    EXPECT_EQ(got[0], want);
  }
}

TEST_F(LedgerTest, FileRoundTripAndFaults) {
  testsupport::TempDir dir;
  // A new day's file holds the day alone.
  ASSERT_TRUE(Write(dir.Dir(), Day("2026-12-14")));
  EXPECT_EQ(*ReadFile(dir.Dir() + "/limits.json"), "{\n  \"day\": \"2026-12-14\"\n}\n");
  Ledger full = Day("2026-12-14", {{"site:b.com", 2}, {"a.exe", 1}});
  full.Ended = {{"a.exe", true}};
  full.Measuring = Time::Local(2026, 12, 14, 10, 0, 0, 500000000);
  full.Blocked = {"b.com"};
  ASSERT_TRUE(Write(dir.Dir(), full));
  EXPECT_EQ(*ReadFile(dir.Dir() + "/limits.json"),
            "{\n  \"day\": \"2026-12-14\",\n  \"used_ms\": {\n    \"a.exe\": 1,\n    \"site:b.com\": 2\n  },\n"
            "  \"ended\": {\n    \"a.exe\": true\n  },\n  \"measuring\": \"2026-12-14T10:00:00.5+01:00\",\n"
            "  \"blocked\": [\n    \"b.com\"\n  ]\n}\n");
  EXPECT_EQ(*Read(dir.Dir()), full);

  testsupport::TempDir none;
  EXPECT_EQ(*Read(none.Dir()), Ledger{});
  ASSERT_TRUE(WriteFileAtomic(none.Dir() + "/limits.json", "{\"day\": 5}"));
  auto bad = Read(none.Dir());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("the time limits ledger is damaged: ")) << bad.error().Message();
  EXPECT_TRUE(Is(bad.error(), ErrLedgerDamaged));
  Error err("");
  EXPECT_EQ(ReadOrEmpty(none.Dir(), &err), Ledger{});
  // The engine starts the day afresh over a damaged ledger, kept aside.
  auto aside = MoveAside(none.Dir());
  ASSERT_TRUE(aside) << aside.error().Message();
  EXPECT_EQ(*aside, none.Dir() + "/limits.json.damaged");
  EXPECT_EQ(ReadFile(*aside).value_or(""), "{\"day\": 5}");
  EXPECT_EQ(*Read(none.Dir()), Ledger{});
}

}  // namespace
}  // namespace brisel::limits
