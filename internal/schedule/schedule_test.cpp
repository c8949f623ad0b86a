#include "internal/schedule/schedule.h"
#include "internal/testsupport/result.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brisel::schedule {
namespace {

void SetZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

class ScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override { SetZone("UTC"); }
};

// Weekdays of the reference week: 2026-01-04 is a Sunday.
Time Day(int weekday, int hour, int minute, int second = 0) {
  return Time::Local(2026, 1, 4 + weekday, hour, minute, second);
}
constexpr int kSun = 0, kMon = 1, kThu = 4, kFri = 5, kSat = 6;

TEST_F(ScheduleTest, ParseClock) {
  struct Case {
    std::string name, input;
    int want;  // -1: error
    std::string err;
  };
  const std::vector<Case> cases = {
      {"half past nine with blanks", "  9:30 ", 570, ""},
      {"short minute", "7:5", 425, ""},
      {"midnight", "00:00", 0, ""},
      {"end of day", "24:00", 1440, ""},
      {"sign read as a sign", "+7:05", 425, ""},
      {"lone hour", " 9 ", -1, "time \"9\" must be in HH:MM form"},
      {"empty", "", -1, "time \"\" must be in HH:MM form"},
      {"hour 25", "25:00", -1, "time \"25:00\" has an invalid hour"},
      {"negative hour", "-1:00", -1, "time \"-1:00\" has an invalid hour"},
      {"hour not a number", "ab:10", -1, "time \"ab:10\" has an invalid hour"},
      {"empty hour", ":10", -1, "time \":10\" has an invalid hour"},
      {"minute 60", "10:60", -1, "time \"10:60\" has an invalid minute"},
      {"empty minute", "10:", -1, "time \"10:\" has an invalid minute"},
      {"seconds given", "10:30:00", -1, "time \"10:30:00\" has an invalid minute"},
      {"blank inside", "10: 30", -1, "time \"10: 30\" has an invalid minute"},
      {"past the end", "24:01", -1, "time \"24:01\" is past the end of the day"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseClock(c.input);
    if (c.want < 0) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->minutes, c.want);
    }
  }
}

TEST_F(ScheduleTest, ClockAndWindowText) {
  EXPECT_EQ(Clock(0).String(), "00:00");
  EXPECT_EQ(Clock(570).String(), "09:30");
  EXPECT_EQ(Clock(1440).String(), "24:00");
  EXPECT_EQ((Window{{1, 2}, 540, 1020}).String(), "Mon,Tue 09:00-17:00");
  EXPECT_EQ((Window{{}, 1320, 360}).String(), "every day 22:00-06:00");
  EXPECT_EQ((Window{{6, 0}, 0, 1440}).String(), "Sat,Sun 00:00-24:00");
}

TEST_F(ScheduleTest, ParseMode) {
  struct Case {
    std::string name, input, want, err;
  };
  const std::vector<Case> cases = {
      {"clean", "block_during", "block_during", ""},
      {"blanks and capitals", " Allow_During ", "allow_during", ""},
      {"unknown", " weekly ", "",
       "unknown schedule mode \" weekly \": want block_during or allow_during"},
      {"always is no mode", "always", "",
       "unknown schedule mode \"always\": want block_during or allow_during"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseMode(c.input);
    if (testsupport::ExpectOkOrError(got, c.err)) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST_F(ScheduleTest, WindowContains) {
  struct Case {
    std::string name;
    Window window;
    Time at;
    bool want;
  };
  const Window friday_night{{kFri}, 1320, 360};
  const Window all_day{{}, 0, 0};
  const Window monday{{kMon}, 540, 540};
  const Window to_midnight{{kFri}, 1320, 1440};
  const Window to_zero{{kFri}, 1320, 0};
  const Window whole{{kSat}, 0, 1440};
  const Window sunday_night{{kSat}, 1380, 120};  // Saturday into Sunday
  const std::vector<Case> cases = {
      {"overnight evening", friday_night, Day(kFri, 23, 30), true},
      {"overnight morning after", friday_night, Day(kSat, 5, 59), true},
      {"overnight end excluded", friday_night, Day(kSat, 6, 0), false},
      {"overnight before start", friday_night, Day(kFri, 21, 59), false},
      {"overnight on an unlisted day", friday_night, Day(kThu, 23, 30), false},
      {"overnight morning of the listed day", friday_night, Day(kFri, 5, 0), false},
      {"every day whole", all_day, Day(kThu, 13, 17), true},
      {"every day at midnight", all_day, Day(kSun, 0, 0), true},
      {"monday whole from midnight", monday, Day(kMon, 0, 0), true},
      {"monday whole late", monday, Day(kMon, 23, 59, 59), true},
      {"monday whole not tuesday", monday, Day(kMon + 1, 0, 0), false},
      {"ends at 24:00 holds 23:59", to_midnight, Day(kFri, 23, 59), true},
      {"ends at 24:00 not after midnight", to_midnight, Day(kSat, 0, 0), false},
      {"ends at 00:00 holds 23:59", to_zero, Day(kFri, 23, 59), true},
      {"ends at 00:00 not after midnight", to_zero, Day(kSat, 0, 0), false},
      {"00:00-24:00 holds 23:59", whole, Day(kSat, 23, 59), true},
      {"00:00-24:00 not next day", whole, Day(kSat + 1, 0, 0), false},
      {"overnight across the week", sunday_night, Day(kSat + 1, 1, 59), true},
      {"overnight across the week ends", sunday_night, Day(kSat + 1, 2, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.window.Contains(c.at), c.want);
    Table table = NewTable({Entry{"g", std::string(kBlockDuring), {c.window}, {}}});
    EXPECT_EQ(table.Blocking("g", c.at), c.want);
  }
}

TEST_F(ScheduleTest, EntryBlocking) {
  const Entry allow{"video", "allow_during", {{{}, 1080, 1200}}, {}};
  Entry allow_span = allow;
  allow_span.Spans = {{Day(kMon, 18, 50), Day(kMon, 19, 10)}};
  const Entry block{"video", "block_during", {{{}, 1080, 1200}}, {}};
  struct Case {
    std::string name;
    Entry entry;
    Time at;
    bool want;
  };
  const std::vector<Case> cases = {
      {"allow: before the window", allow, Day(kMon, 17, 59), true},
      {"allow: at its end", allow, Day(kMon, 20, 0), true},
      {"allow: at its start", allow, Day(kMon, 18, 0), false},
      {"allow: span wins", allow_span, Day(kMon, 19, 0), true},
      {"allow: span end excluded", allow_span, Day(kMon, 19, 10), false},
      {"block: inside", block, Day(kMon, 19, 0), true},
      {"block: outside", block, Day(kMon, 20, 0), false},
      {"spans only", Entry{"social", "block_during", {}, {{Day(kMon, 9, 0), Day(kMon, 9, 25)}}},
       Day(kMon, 9, 24, 59), true},
      {"spans only, after", Entry{"social", "block_during", {}, {{Day(kMon, 9, 0), Day(kMon, 9, 25)}}},
       Day(kMon, 9, 25), false},
      {"unvalidated mode judged as block_during", Entry{"x", "weekly", {{{}, 0, 60}}, {}},
       Day(kMon, 0, 30), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.entry.Blocking(c.at), c.want);
    EXPECT_EQ(NewTable({c.entry}).Blocking(c.entry.Group, c.at), c.want);
  }
}

TEST_F(ScheduleTest, TableBlockingOfGroups) {
  Table table = NewTable({
      Entry{"social", "block_during", {{{kMon}, 540, 600}}, {}},
      Entry{"social", "block_during", {{{kMon}, 720, 780}}, {}},
      Entry{"games", "allow_during", {{{}, 0, 1440}}, {}},
  });
  struct Case {
    std::string name, group;
    Time at;
    bool want;
  };
  const std::vector<Case> cases = {
      {"first entry blocks", "social", Day(kMon, 9, 30), true},
      {"second entry blocks", "social", Day(kMon, 12, 30), true},
      {"neither blocks", "social", Day(kMon, 11, 0), false},
      {"allowed all day", "games", Day(kMon, 11, 0), false},
      {"group without entries blocks", "ads", Day(kMon, 11, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table.Blocking(c.group, c.at), c.want);
    EXPECT_EQ(Blocking(&table, c.group, c.at), c.want);
  }
  EXPECT_TRUE(Blocking(nullptr, "social", Day(kMon, 11, 0)));
  EXPECT_EQ(table.Groups(), (std::vector<std::string>{"games", "social"}));
  EXPECT_EQ(table.Len(), 2);
  EXPECT_EQ(Len(nullptr), 0);
  EXPECT_TRUE(Groups(nullptr).empty());
  Table empty = NewTable({});
  EXPECT_EQ(empty.Len(), 0);
  EXPECT_TRUE(empty.Blocking("social", Day(kMon, 11, 0)));
}

TEST_F(ScheduleTest, Describe) {
  Table table = NewTable({
      Entry{"social", "block_during", {{{1, 2}, 540, 1020}, {{}, 1320, 360}}, {}},
      Entry{"games", "allow_during", {{{kSat, kSun}, 600, 720}}, {}},
      Entry{"social", "block_during", {}, {{Day(kMon, 8, 0), Day(kMon, 8, 30)}}},
  });
  std::vector<std::string> want = {
      "games      allow_during  BLOCKED now Sat,Sun 10:00-12:00",
      "social     block_during  BLOCKED now Mon,Tue 09:00-17:00; every day 22:00-06:00",
      "social     block_during  allowed now ",
  };
  EXPECT_EQ(table.Describe(Day(kMon, 10, 0)), want);
  // A span counts for the state although it is not listed.
  EXPECT_EQ(table.Describe(Day(kMon, 8, 10))[2], "social     block_during  BLOCKED now ");
}

TEST_F(ScheduleTest, NextChange) {
  Table table = NewTable({
      Entry{"video", "block_during", {{{}, 1080, 1200}}, {}},
      Entry{"always", "block_during", {{{}, 0, 0}}, {}},
      Entry{"weekend", "block_during", {{{kSun}, 0, 60}}, {}},
      Entry{"night", "block_during", {{{kSat}, 1380, 120}}, {}},
      Entry{"span", "allow_during", {{{}, 0, 0}}, {{Day(kMon, 9, 0, 30), Day(kMon, 9, 25)}}},
  });
  struct Case {
    std::string name, group;
    Time at;
    std::optional<Time> want;
  };
  const std::vector<Case> cases = {
      {"window start", "video", Day(kMon, 17, 59, 30), Day(kMon, 18, 0)},
      {"window end", "video", Day(kMon, 18, 0), Day(kMon, 20, 0)},
      {"next day", "video", Day(kMon, 20, 0), Day(kMon + 1, 18, 0)},
      {"never changes", "always", Day(kMon, 12, 0), std::nullopt},
      {"group without entries", "ads", Day(kMon, 12, 0), std::nullopt},
      {"across the week boundary", "weekend", Day(kSat, 23, 30), Day(kSat + 1, 0, 0)},
      {"overnight into next week ends", "night", Day(kSat + 1, 1, 59, 10), Day(kSat + 1, 2, 0)},
      {"more than a day ahead", "weekend", Day(kSun, 1, 0), std::nullopt},
      {"span starts inside a minute", "span", Day(kMon, 8, 59), Day(kMon, 9, 1)},
      {"span end", "span", Day(kMon, 9, 1), Day(kMon, 9, 25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table.NextChange(c.group, c.at), c.want);
    EXPECT_EQ(NextChange(&table, c.group, c.at), c.want);
  }
  EXPECT_EQ(NextChange(nullptr, "video", Day(kMon, 17, 59)), std::nullopt);
}

TEST_F(ScheduleTest, DaylightSavingInParis) {
  SetZone("Europe/Paris");
  // 2026-03-29: 02:00 CET jumps to 03:00 CEST. 2026-10-25: 03:00 CEST falls
  // back to 02:00 CET, so 02:00-02:59 happens twice.
  Table table = NewTable({
      Entry{"skipped", "block_during", {{{}, 120, 180}}, {}},
      Entry{"spring", "block_during", {{{}, 60, 240}}, {}},
      Entry{"twice", "block_during", {{{}, 120, 150}}, {}},
  });
  struct Case {
    std::string name, group;
    Time at;
    bool blocking;
    std::optional<Time> next;
  };
  const std::vector<Case> cases = {
      {"skipped hour never starts", "skipped", Time::Local(2026, 3, 29, 1, 30), false,
       Time::Local(2026, 3, 30, 2, 0)},
      {"skipped hour lands on 03:00", "skipped", Time::UTC(2026, 3, 29, 1, 0), false,
       Time::Local(2026, 3, 30, 2, 0)},
      {"window across the jump", "spring", Time::Local(2026, 3, 29, 1, 30), true,
       Time::Local(2026, 3, 29, 4, 0)},
      {"window across the jump starts", "spring", Time::Local(2026, 3, 29, 0, 30), false,
       Time::Local(2026, 3, 29, 1, 0)},
      {"first 02:00 CEST", "twice", Time::UTC(2026, 10, 25, 0, 0), true,
       Time::UTC(2026, 10, 25, 0, 30)},
      {"between the two", "twice", Time::UTC(2026, 10, 25, 0, 30), false,
       Time::UTC(2026, 10, 25, 1, 0)},
      {"second 02:00 CET", "twice", Time::UTC(2026, 10, 25, 1, 10), true,
       Time::UTC(2026, 10, 25, 1, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table.Blocking(c.group, c.at), c.blocking);
    EXPECT_EQ(table.NextChange(c.group, c.at), c.next);
  }
  EXPECT_EQ(ClockAt(Time::UTC(2026, 3, 29, 1, 0)).minutes, 180);
  EXPECT_EQ(ClockAt(Time::UTC(2026, 10, 25, 1, 0)).minutes, 120);
}

// The fast local clock of a table agrees with the C library everywhere,
// across changes of offset of a whole hour, half an hour and odd minutes.
TEST_F(ScheduleTest, ZoneCacheAgreesWithLocalTime) {
  struct Case {
    std::string zone;
    Time from;
  };
  const std::vector<Case> cases = {
      {"Europe/Paris", Time::UTC(2026, 3, 27)},
      {"Europe/Paris", Time::UTC(2026, 10, 23)},
      {"America/New_York", Time::UTC(2026, 3, 6)},
      {"America/St_Johns", Time::UTC(2026, 10, 30)},
      {"Australia/Lord_Howe", Time::UTC(2026, 4, 3)},
      {"Asia/Kolkata", Time::UTC(2026, 1, 1)},
      {"Europe/Paris", Time::UTC(1905, 6, 1)},  // +00:09:21 local mean time
      {"Europe/Amsterdam", Time::UTC(1937, 6, 29)},  // +00:19:32 to +00:20
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone + " " + c.from.RFC3339());
    SetZone(c.zone.c_str());
    ZoneCache cache;
    for (int i = 0; i < 3 * 24 * 60 / 7; ++i) {
      Time at = c.from + Minute * (7 * i) + Second * 13;
      LocalMinute want = LocalAt(at);
      LocalMinute got = cache.At(at);
      ASSERT_EQ(got.minute, want.minute) << at.RFC3339();
      ASSERT_EQ(got.weekday, want.weekday) << at.RFC3339();
    }
  }
}

TEST_F(ScheduleTest, Validate) {
  const Time t = Day(kMon, 9, 0);
  struct Case {
    std::string name;
    Entry entry;
    std::string err;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"valid", Entry{"social", "block_during", {{{1, 2}, 0, 1440}}, {}}, ""},
      {"spans only", Entry{"social", "block_during", {}, {{t, t + Minute}}}, ""},
      {"mode not cleaned yet", Entry{"social", " Allow_During", {{{}, 0, 0}}, {}}, ""},
      {"no group", Entry{"", "weekly", {}, {}}, "schedule has no group"},
      {"bad mode", Entry{"social", "weekly", {}, {}},
       "schedule for \"social\": unknown schedule mode \"weekly\": want block_during or "
       "allow_during"},
      {"nothing", Entry{"social", "block_during", {}, {}}, "schedule for \"social\" has no windows"},
      {"empty span", Entry{"social", "block_during", {}, {{t, t + Minute}, {t, t}}},
       "schedule for \"social\" span 1 ends before it starts"},
      {"window past the day", Entry{"social", "block_during", {{{}, 0, 1441}}, {}},
       "schedule for \"social\" window 0 is outside the day"},
      {"negative start", Entry{"social", "block_during", {{{}, 0, 10}, {{}, -1, 10}}, {}},
       "schedule for \"social\" window 1 is outside the day"},
      {"weekday 7", Entry{"social", "block_during", {{{}, 0, 10}, {{1, 7}, 0, 10}}, {}},
       "schedule for \"social\" window 1 has an invalid weekday"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = c.entry.Validate();
    testsupport::ExpectOkOrError(st, c.err);
  }
}

}  // namespace
}  // namespace brisel::schedule
