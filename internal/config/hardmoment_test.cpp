#include "internal/config/hardmoment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "internal/base/file.h"
#include "internal/config/testing_config.h"
#include "internal/config/weaken.h"
#include "internal/testsupport/result.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::config {
namespace {

using testing::kNow;

Config withHardMomentUntil(Time until) {
  Config c = Default();
  c.Protection.HardMomentUntil = until;
  return c;
}

TEST(HardMoment, OnOnlyWithinFortyEightHours) {
  struct Case {
    const char* name;
    Time until;
    bool want;
  };
  const Case cases[] = {
      {"never started", Time(), false},
      {"one hour ahead", kNow + Hour, true},
      {"exactly 48 hours ahead", kNow + Hour * 48, true},
      {"one nanosecond past 48 hours", kNow + Hour * 48 + Nanosecond, false},
      {"ends now", kNow, false},
      {"ended an hour ago", kNow - Hour, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Protection p;
    p.HardMomentUntil = c.until;
    EXPECT_EQ(HardMomentOn(p, kNow), c.want);
  }
}

TEST(HardMoment, StartExtendsButNeverShortens) {
  struct Case {
    const char* name;
    Time stored;
    Duration d;
    Time want_until;
    const char* want_err;  // empty: success
  };
  const Case cases[] = {
      {"first moment of an hour", Time(), Hour, kNow + Hour, ""},
      {"48 hours is the longest", Time(), Hour * 48, kNow + Hour * 48, ""},
      {"an hour while a day runs leaves the end", kNow + Hour * 24, Hour, kNow + Hour * 24, ""},
      {"four hours after a one-hour moment extends", kNow + Hour, Hour * 4, kNow + Hour * 4, ""},
      {"half an hour is too short", Time(), Minute * 30, Time(),
       "a hard moment lasts between an hour and 48h0m0s, not 30m0s"},
      {"49 hours is too long", Time(), Hour * 49, Time(),
       "a hard moment lasts between an hour and 48h0m0s, not 49h0m0s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config before = withHardMomentUntil(c.stored);
    auto got = StartHardMoment(before, kNow, c.d);
    if (!testsupport::ExpectOkOrError(got, c.want_err)) continue;
    EXPECT_EQ(got->Protection.HardMomentUntil, c.want_until);
    Config rest = *got;
    rest.Protection.HardMomentUntil = before.Protection.HardMomentUntil;
    EXPECT_EQ(rest, before) << "nothing but the end may change";
  }
}

ScheduleWindow officeHours() {
  ScheduleWindow w;
  w.Days = {"mon", "tue", "wed", "thu", "fri"};
  w.Start = "09:00";
  w.End = "17:00";
  return w;
}

TEST(HardMoment, ViewBlocksEverythingRisky) {
  Config c = withHardMomentUntil(kNow + Hour * 4);
  c.Filtering.Groups = {"ads", "dating"};
  ScheduleEntry social;
  social.Group = "social";
  social.Mode = "block_during";
  social.Windows = {officeHours()};
  ScheduleEntry unnamed = social;
  unnamed.Group = "";
  ScheduleEntry again = social;
  again.Group = "ads";
  c.Schedules = {social, unnamed, again};
  Plan on;
  on.ID = "work";
  on.Name = "Work";
  on.On = true;
  on.When = "block_during";
  on.Windows = {officeHours()};
  Plan off = on;
  off.ID = "evening";
  off.On = false;
  c.Plans = {on, off};
  c.Filtering.Allow = {"example.com"};
  c.Filtering.AllowFor = {TimedAllow{"video.example", kNow + Hour}};
  c.Filtering.PauseUntil = kNow + Minute * 10;
  c.SafeSearch.Enabled = false;
  c.Protection.LockService = false;
  const Config original = c;

  Config v = hardMomentView(c, kNow);

  EXPECT_EQ(c, original) << "the settings passed in are never altered";
  EXPECT_EQ(v.Filtering.Groups,
            (std::vector<std::string>{"ads", "dating", "adult", "gambling", "social"}));
  EXPECT_TRUE(v.Schedules.empty());
  ASSERT_EQ(v.Plans.size(), 2u);
  EXPECT_EQ(v.Plans[0].When, "always");
  EXPECT_TRUE(v.Plans[0].Windows.empty());
  EXPECT_EQ(v.Plans[1], off) << "a plan that is off keeps its windows";
  EXPECT_TRUE(v.Filtering.Allow.empty());
  EXPECT_TRUE(v.Filtering.AllowFor.empty());
  EXPECT_TRUE(v.Filtering.PauseUntil.IsZero());
  EXPECT_TRUE(v.SafeSearch.Enabled);
  EXPECT_TRUE(v.Protection.LockService);
  EXPECT_EQ(v.Filtering.Block, original.Filtering.Block);
  EXPECT_EQ(v.Protection.Pauses, original.Protection.Pauses);
}

TEST(HardMoment, ViewRaisesYouTubeToModerate) {
  struct Case {
    const char* youtube;
    const char* want;
  };
  const Case cases[] = {
      {"strict", "strict"}, {"moderate", "moderate"}, {"off", "moderate"},
      {"", "moderate"},     {"Strict", "moderate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.youtube);
    Config cfg = withHardMomentUntil(kNow + Hour);
    cfg.SafeSearch.YouTube = c.youtube;
    EXPECT_EQ(hardMomentView(cfg, kNow).SafeSearch.YouTube, c.want);
  }
}

TEST(HardMoment, ViewWithoutMomentIsTheSettings) {
  struct Case {
    const char* name;
    Time until;
  };
  const Case cases[] = {
      {"never started", Time()},
      {"over", kNow - Minute},
      {"too far ahead to count", kNow + Hour * 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = withHardMomentUntil(c.until);
    cfg.Filtering.Allow = {"example.com"};
    EXPECT_EQ(hardMomentView(cfg, kNow), cfg);
  }
}

TEST(HardMoment, HoldLastsAtLeastUntilTheMomentEnds) {
  struct Case {
    const char* name;
    Time until;
    Duration hold;
    Duration want;
  };
  const Case cases[] = {
      {"no moment", Time(), Hour * 24, Hour * 24},
      {"moment with 30 hours left", kNow + Hour * 30, Hour * 24, Hour * 30},
      {"moment shorter than the hold", kNow + Hour * 2, Hour * 24, Hour * 24},
      {"moment and no delay", kNow + Hour * 3, Duration(), Hour * 3},
      {"moment over", kNow - Hour, Duration(), Duration()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hardMomentHold(withHardMomentUntil(c.until), c.hold, kNow), c.want);
  }
}

TEST(HardMoment, EndingEarlyWeakens) {
  struct Case {
    const char* name;
    Time old_until;
    Time new_until;
    bool want;
  };
  const Case cases[] = {
      {"cleared while running", kNow + Hour * 3, Time(), true},
      {"moved earlier while running", kNow + Hour * 3, kNow + Hour, true},
      {"extended", kNow + Hour * 3, kNow + Hour * 5, false},
      {"cleared after it ended", kNow - Hour, Time(), false},
      {"cleared while still too far ahead to count", kNow + Hour * 50, Time(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got =
        weakerHardMoment(withHardMomentUntil(c.old_until), withHardMomentUntil(c.new_until), kNow);
    std::vector<std::string> want;
    if (c.want) want = {"the hard moment ended early"};
    EXPECT_EQ(got, want);
  }
}

TEST(PauseLimits, MinutesWords) {
  struct Case {
    Duration d;
    const char* want;
  };
  const Case cases[] = {
      {Minute, "1 minute"},        {Minute * 30, "30 minutes"},
      {Minute * 60, "1 hour"},     {Minute * 90, "90 minutes"},
      {Minute * 120, "2 hours"},   {Minute * 61 + Second * 59, "61 minutes"},
      {Minute * 1440, "24 hours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(minutesWords(c.d), c.want);
  }
}

TEST(PauseLimits, CheckPauseLength) {
  struct Case {
    const char* name;
    int64_t max_minutes;
    Duration pause;
    const char* want_err;  // empty: allowed
  };
  const Case cases[] = {
      {"no limit", 0, Hour * 10, ""},
      {"31 minutes fit a 30-minute limit", 30, Minute * 31, ""},
      {"31 minutes and a second do not", 30, Minute * 31 + Second,
       "the longest pause allowed is 30 minutes"},
      {"an hour's limit reads in hours", 60, Hour * 2, "the longest pause allowed is 1 hour"},
      {"two hours", 120, Hour * 3, "the longest pause allowed is 2 hours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PauseLimits l;
    l.MaxMinutes = c.max_minutes;
    Status st = CheckPause(l, PauseLog{}, kNow, kNow + c.pause);
    if (!*c.want_err) {
      EXPECT_TRUE(st) << st.error().Message();
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want_err);
    const PauseTooLongError* detail = As<PauseTooLongError>(st.error());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->Max, Minute * c.max_minutes);
    EXPECT_FALSE(Is(st.error(), ErrNoPausesLeft));
  }
}

TEST(PauseLimits, CheckPauseCountsTheDay) {
  const std::string today = kNow.Day();
  const std::string yesterday = (kNow - Hour * 24).Day();
  const std::string tomorrow = (kNow + Hour * 24).Day();
  struct Case {
    const char* name;
    int64_t per_day;
    PauseLog log;
    bool want_refused;
    int64_t want_left;
  };
  const Case cases[] = {
      {"no limit", 0, PauseLog{today, 9}, false, -1},
      {"yesterday's pauses roll over", 2, PauseLog{yesterday, 2}, false, 2},
      {"today's pauses used up", 2, PauseLog{today, 2}, true, 0},
      {"one left today", 2, PauseLog{today, 1}, false, 1},
      {"empty log", 2, PauseLog{}, false, 2},
      {"clock set back keeps the count", 2, PauseLog{tomorrow, 2}, true, 0},
      {"over-counted log never goes below zero", 2, PauseLog{today, 5}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PauseLimits l;
    l.PerDay = c.per_day;
    const PauseLog before = c.log;
    Status st = CheckPause(l, c.log, kNow, kNow + Minute * 5);
    if (c.want_refused) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(Is(st.error(), ErrNoPausesLeft));
      EXPECT_EQ(st.error().Message(), "no pauses are left today; they come back at midnight");
    } else {
      EXPECT_TRUE(st) << st.error().Message();
    }
    EXPECT_EQ(Left(l, c.log, kNow), c.want_left);
    EXPECT_EQ(c.log, before) << "the caller's log is not changed";
  }
}

TEST(PauseLimits, CountCheckedBeforeLength) {
  PauseLimits l;
  l.PerDay = 1;
  l.MaxMinutes = 10;
  Status st = CheckPause(l, PauseLog{kNow.Day(), 1}, kNow, kNow + Hour);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrNoPausesLeft));
}

TEST(PauseLimits, Roll) {
  const std::string today = kNow.Day();
  struct Case {
    const char* name;
    PauseLog log;
    PauseLog want;
  };
  const Case cases[] = {
      {"empty log starts today", PauseLog{}, PauseLog{today, 0}},
      {"an earlier day resets", PauseLog{"2026-03-01", 3}, PauseLog{today, 0}},
      {"today stays", PauseLog{today, 3}, PauseLog{today, 3}},
      {"a later day stays", PauseLog{"2026-03-09", 3}, PauseLog{"2026-03-09", 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PauseLog log = c.log;
    log.Roll(kNow);
    EXPECT_EQ(log, c.want);
  }
}

TEST(PauseLimits, Loosening) {
  struct Case {
    const char* name;
    PauseLimits old_limits;
    PauseLimits new_limits;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"per day removed", {3, 0}, {0, 0}, {"the limit on pauses a day removed"}},
      {"per day raised", {3, 0}, {5, 0}, {"pauses a day raised from 3 to 5"}},
      {"per day set where there was none", {0, 0}, {3, 0}, {}},
      {"per day lowered", {5, 0}, {3, 0}, {}},
      {"length raised", {0, 30}, {0, 60}, {"the longest pause raised from 30 minutes to 1 hour"}},
      {"length removed", {0, 30}, {0, 0}, {"the limit on how long a pause runs removed"}},
      {"length lowered", {0, 60}, {0, 30}, {}},
      {"both loosened, count first",
       {2, 30},
       {0, 90},
       {"the limit on pauses a day removed",
        "the longest pause raised from 30 minutes to 90 minutes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(weakerPauses(c.old_limits, c.new_limits), c.want);
  }
}

class PauseLogFile : public testsupport::TempDirTest {
 protected:
  std::string path() const { return Path("pauses.json"); }
};

TEST_F(PauseLogFile, MissingIsEmpty) {
  auto log = ReadPauseLog(dir_);
  ASSERT_TRUE(log) << log.error().Message();
  EXPECT_EQ(*log, PauseLog{});
}

TEST_F(PauseLogFile, WrittenCompactWithOneNewLine) {
  ASSERT_TRUE(WritePauseLog(dir_, PauseLog{"2026-01-05", 2}));
  auto text = ReadFile(path());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"day\":\"2026-01-05\",\"count\":2}\n");
  EXPECT_FALSE(FileExists(path() + ".tmp"));
  auto log = ReadPauseLog(dir_);
  ASSERT_TRUE(log) << log.error().Message();
  EXPECT_EQ(*log, (PauseLog{"2026-01-05", 2}));
}

TEST_F(PauseLogFile, Reading) {
  struct Case {
    const char* name;
    const char* content;
    PauseLog want;
    const char* want_err_prefix;  // empty: no error
  };
  const Case cases[] = {
      {"unknown keys ignored",
       "{\"day\":\"2026-01-05\",\"count\":1,\"note\":true}",
       {"2026-01-05", 1},
       ""},
      {"missing keys read as empty", "{}", {}, ""},
      {"garbled", "{\"day\":", {}, "the pause count is damaged: "},
      {"wrong type", "{\"count\":\"two\"}", {}, "the pause count is damaged: "},
      {"not an object", "[1]", {}, "the pause count is damaged: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileAtomic(path(), c.content));
    auto log = ReadPauseLog(dir_);
    if (*c.want_err_prefix) {
      ASSERT_FALSE(log);
      EXPECT_EQ(log.error().Message().rfind(c.want_err_prefix, 0), 0u) << log.error().Message();
    } else {
      ASSERT_TRUE(log) << log.error().Message();
      EXPECT_EQ(*log, c.want);
    }
  }
}

TEST_F(PauseLogFile, UnreadableIsReportedUnwrapped) {
  ASSERT_EQ(mkdir(path().c_str(), 0755), 0);
  auto log = ReadPauseLog(dir_);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().Message().find("the pause count is damaged"), std::string::npos);
}

// Writers counting at once each count: the read, the roll and the write
// run under the record's lock. A damaged count is moved aside and counting
// starts again from one.
TEST_F(PauseLogFile, CountingUnderTheLock) {
  constexpr int kWriters = 8;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; i++) {
    writers.emplace_back([&] { EXPECT_TRUE(CountPause(dir_, kNow)); });
  }
  for (std::thread& t : writers) t.join();
  auto log = ReadPauseLog(dir_);
  ASSERT_TRUE(log) << log.error().Message();
  EXPECT_EQ(*log, (PauseLog{kNow.Day(), kWriters}));

  ASSERT_TRUE(WriteFileAtomic(path(), "{\"day\":"));
  auto counted = CountPause(dir_, kNow);
  ASSERT_TRUE(counted) << counted.error().Message();
  EXPECT_EQ(*counted, (PauseLog{kNow.Day(), 1}));
  EXPECT_EQ(ReadFile(path() + ".damaged").value_or(""), "{\"day\":");
  EXPECT_EQ(ReadFile(path()).value_or(""), "{\"day\":\"" + kNow.Day() + "\",\"count\":1}\n");
}

}  // namespace
}  // namespace brisel::config
