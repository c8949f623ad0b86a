// The time-limit view over a real ledger file beside the settings, as the
// engine's daily-limit loop writes it, at a fixed time.
#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/limits/limits.h"
#include "internal/schedule/schedule.h"
#include "internal/uiapi/fixture.h"
#include "internal/uiapi/limits.h"

namespace brisel::uiapi {
namespace {

config::TimeLimit Rule(std::string exe, int64_t minutes) {
  config::TimeLimit r;
  r.Exe = std::move(exe);
  r.Weekdays = minutes;
  r.Weekend = minutes;
  return r;
}

class LimitsViewTest : public ApiTest {
 protected:
  // Tuesday noon, local time.
  const Time now_ = Time::Local(2026, 12, 15, 12, 0);
  FixedClock clock_{now_};
  std::string Dir() { return DirName(settings_); }
  void Ledger(std::string day, std::map<std::string, int64_t> used, Time measuring) {
    limits::Ledger l;
    l.Day = std::move(day);
    l.Used = std::move(used);
    l.Measuring = measuring;
    ASSERT_TRUE(limits::Write(Dir(), l));
  }
  void Settings(bool enabled, std::vector<config::TimeLimit> rules) {
    config::Config c = config::Default();
    c.Limits.Enabled = enabled;
    c.Limits.Rules = std::move(rules);
    Store(c);
  }
};

TEST_F(LimitsViewTest, TodaysLedger) {
  Settings(true, {Rule("game.exe", 60), Rule("chat.exe", 30), Rule("work.exe", 1440)});
  Ledger(now_.Day(), {{"game.exe", 45 * 60'000 + 999}, {"chat.exe", 31 * 60'000}, {"work.exe", 600 * 60'000}}, now_);
  const LimitsInfo v = GetLimits(Api(Second * 90, &clock_));
  EXPECT_TRUE(v.InForce);
  EXPECT_TRUE(v.Measuring);
  ASSERT_TRUE(v.Statuses);
  ASSERT_EQ(v.Statuses->size(), 3u);
  const auto& game = (*v.Statuses)[0];
  EXPECT_EQ(game.Used, 45 * 60);
  EXPECT_EQ(game.Left, 15 * 60 - 1);
  EXPECT_FALSE(game.Out);
  EXPECT_TRUE((*v.Statuses)[1].Out);
  // 1,440 minutes is unlimited and never used up.
  EXPECT_TRUE((*v.Statuses)[2].Unlimited);
  EXPECT_FALSE((*v.Statuses)[2].Out);

  auto spent = LimitSpent(Api(Second * 90, &clock_), "chat.exe");
  ASSERT_TRUE(spent);
  EXPECT_EQ(spent->Key, "chat.exe");
  for (const char* exe : {"game.exe", "work.exe", "other.exe", "CHAT.EXE"}) {
    EXPECT_FALSE(LimitSpent(Api(Second * 90, &clock_), exe)) << exe;
  }
}

TEST_F(LimitsViewTest, YesterdaysLedgerCountsAsEmpty) {
  Settings(true, {Rule("game.exe", 60)});
  Ledger((now_ - Hour * 24).Day(), {{"game.exe", 60 * 60'000}}, now_ - Hour * 13);
  const LimitsInfo v = GetLimits(Api(Second * 90, &clock_));
  ASSERT_TRUE(v.Statuses && v.Statuses->size() == 1);
  EXPECT_EQ((*v.Statuses)[0].Used, 0);
  EXPECT_EQ((*v.Statuses)[0].Left, 3600);
  EXPECT_FALSE(v.Measuring);
}

TEST_F(LimitsViewTest, Measuring) {
  Settings(true, {Rule("game.exe", 60)});
  const struct {
    const char* name;
    Time measuring;
    bool want;
  } cases[] = {
      {"59 s ago", now_ - Second * 59, true},
      {"60 s ago", now_ - Second * 60, false},
      {"ahead of the clock", now_ + Minute * 5, true},
      {"never", Time(), false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Ledger(now_.Day(), {}, tc.measuring);
    EXPECT_EQ(GetLimits(Api(Second * 90, &clock_)).Measuring, tc.want);
  }
}

TEST_F(LimitsViewTest, InForce) {
  const struct {
    const char* name;
    bool enabled;
    std::vector<config::TimeLimit> rules;
    bool want;
  } cases[] = {
      {"on with a rule", true, {Rule("game.exe", 60)}, true},
      {"on without rules", true, {}, false},
      {"off with a rule", false, {Rule("game.exe", 60)}, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Settings(tc.enabled, tc.rules);
    const LimitsInfo v = GetLimits(Api(Second * 90, &clock_));
    EXPECT_EQ(v.InForce, tc.want);
    ASSERT_TRUE(v.Statuses) << "an empty list, not an absent one";
    EXPECT_EQ(v.Statuses->size(), tc.rules.size());
  }
}

TEST_F(LimitsViewTest, DamagedFiles) {
  Settings(true, {Rule("game.exe", 60)});
  ASSERT_TRUE(WriteFileAtomic(JoinPath(Dir(), "limits.json"), "[broken"));
  LimitsInfo v = GetLimits(Api(Second * 90, &clock_));
  ASSERT_TRUE(v.Statuses && v.Statuses->size() == 1);
  EXPECT_EQ((*v.Statuses)[0].Left, 3600) << "a damaged ledger counts as empty";
  ASSERT_TRUE(WriteFileAtomic(settings_, "{ not json"));
  v = GetLimits(Api(Second * 90, &clock_));
  EXPECT_FALSE(v.InForce || v.Measuring);
  EXPECT_FALSE(v.Statuses) << "unreadable settings: no list at all";
}

TEST(LedgerReaders, UsedByAndOut) {
  limits::Ledger l;
  l.Day = "2026-12-15";
  l.Used = {{"game.exe", 61 * 60'000}, {"site:news.test", 1500}};
  EXPECT_EQ(l.UsedBy("site:news.test"), Millisecond * 1500);
  EXPECT_EQ(l.UsedBy("absent.exe"), Duration());
  config::TimeLimit news;
  news.Site = "news.test";
  news.Weekdays = news.Weekend = 10;
  const Time at = Time::Local(2026, 12, 15, 12, 0);
  EXPECT_EQ(l.Out({Rule("game.exe", 60), news, Rule("work.exe", 1440)}, at), std::vector<std::string>{"game.exe"});
  EXPECT_TRUE(l.Out({news}, at).empty());
}

TEST(ScheduleWindow, Overnight) {
  const struct {
    int start, end;
    bool want;
  } cases[] = {{22 * 60, 6 * 60, true}, {6 * 60, 22 * 60, false}, {7 * 60, 7 * 60, false}};
  for (const auto& tc : cases) {
    schedule::Window w;
    w.Start = schedule::Clock(tc.start);
    w.End = schedule::Clock(tc.end);
    EXPECT_EQ(w.Overnight(), tc.want) << tc.start << "-" << tc.end;
  }
}

}  // namespace
}  // namespace brisel::uiapi
