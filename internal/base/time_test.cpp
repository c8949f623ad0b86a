#include "internal/base/time.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "internal/base/json.h"

namespace brisel {
namespace {

class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(TimeTest, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.RFC3339(), "0001-01-01T00:00:00Z");
  auto parsed = Time::ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->IsZero());
  EXPECT_EQ(zero.UTCCivil().weekday, 1);  // a Monday
}

TEST_F(TimeTest, RFC3339LocalOffsets) {
  struct Case {
    const char* name;
    Time t;
    const char* want;
  };
  const Case cases[] = {
      {"winter", Time::Local(2026, 12, 14, 9, 30), "2026-12-14T09:30:00+01:00"},
      {"summer", Time::Local(2026, 7, 1, 12, 0), "2026-07-01T12:00:00+02:00"},
      {"nanos trimmed", Time::Local(2026, 1, 2, 3, 4, 5, 120000000), "2026-01-02T03:04:05.12+01:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.t.RFC3339(), c.want);
    auto back = Time::ParseRFC3339(c.want);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.t);
  }
}

TEST_F(TimeTest, ParseRFC3339) {
  struct Case {
    const char* in;
    int64_t unix;  // -1: error
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T01:00:00+01:00", 0},
      {"2000-02-29T00:00:00-05:30", 951802200},
      {"2001-02-29T00:00:00Z", -1},
      {"2026-12-14 09:30:00Z", -1},
      {"2026-12-14T09:30:00", -1},
      {"2026-12-14T09:30:00+0100", -1},
      {"2026-12-14T25:30:00Z", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = Time::ParseRFC3339(c.in);
    if (c.unix < 0) {
      EXPECT_FALSE(t.has_value());
    } else {
      ASSERT_TRUE(t.has_value()) << t.error().Message();
      EXPECT_EQ(t->UnixSeconds(), c.unix);
    }
  }
}

// A time read from text keeps its offset: written back as read, kept by
// arithmetic, and seen by SameAs but not by the comparisons of instants.
TEST_F(TimeTest, KeepsTheOffsetItWasReadWith) {
  struct Case {
    const char* in;
    const char* later;  // an hour and a half later, as written
    int offset;
  };
  const Case cases[] = {
      {"2026-12-14T09:30:00+05:00", "2026-12-14T11:00:00+05:00", 5 * 3600},
      {"2026-12-14T09:30:00.25Z", "2026-12-14T11:00:00.25Z", 0},
      {"2026-07-01T23:45:00-03:30", "2026-07-02T01:15:00-03:30", -(3 * 3600 + 1800)},
      {"2026-07-01T12:00:00+02:00", "2026-07-01T13:30:00+02:00", 2 * 3600},  // the local offset, held alike
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = Time::ParseRFC3339(c.in);
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    EXPECT_EQ(t->RFC3339(), c.in);
    EXPECT_EQ(t->Offset(), c.offset);
    EXPECT_EQ(t->Add(Minute * 90).RFC3339(), c.later);
    EXPECT_EQ(TimeFromJSON(TimeToJSON(*t)).value().RFC3339(), c.in);
    const Time local = t->InLocal();
    EXPECT_EQ(local, *t) << "the same instant";
    EXPECT_FALSE(local < *t || *t < local || local.Before(*t) || local.After(*t));
    EXPECT_EQ(local.SameAs(*t), local.Offset() == c.offset) << local.RFC3339();
    EXPECT_TRUE(t->SameAs(*t));
  }
  // The day and the calendar stay the machine's: 23:45 at -03:30 is the
  // next morning in Paris.
  EXPECT_EQ(Time::ParseRFC3339("2026-07-01T23:45:00-03:30")->Day(), "2026-07-02");
  EXPECT_EQ(Time::ParseRFC3339("2026-12-14T09:30:00+05:00")->RFC3339Seconds(), "2026-12-14T09:30:00+05:00");
  EXPECT_EQ(Time::Now().Offset(), Time::Now().LocalCivil().offset_seconds) << "the clock is read in the local zone";
}

TEST_F(TimeTest, DaysAcrossDST) {
  // 2026-03-29 in Paris has 23 hours; 2026-10-25 has 25.
  Time spring = Time::Local(2026, 3, 29, 12);
  EXPECT_EQ(spring.Day(), "2026-03-29");
  EXPECT_EQ(Time::Local(2026, 3, 30).Sub(spring.StartOfDay()), Hour * 23);
  Time fall = Time::Local(2026, 10, 25, 12);
  EXPECT_EQ(Time::Local(2026, 10, 26).Sub(fall.StartOfDay()), Hour * 25);
  auto day = Time::ParseDay("2026-10-25");
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(*day, fall.StartOfDay());
  EXPECT_FALSE(Time::ParseDay("2026-13-01").has_value());
  EXPECT_EQ(Time::Local(2026, 12, 14).LocalCivil().weekday, 1);
}

// Days whose midnight repeats or is skipped. mktime answers a repeated
// midnight with either offset, depending on what it was asked before, so
// each case first asks it for a wall time on the other side of the change.
TEST_F(TimeTest, FirstInstantOfDaysAroundZoneTransitions) {
  struct Case {
    std::string zone;
    std::string day;
    Time start;       // the first instant of the day
    Duration length;  // to the next day's first instant
    Time other;       // a wall time to ask mktime about first
  };
  const Case cases[] = {
      // 00:59:59 CDT is followed by 00:00 CST: midnight happens twice.
      {"America/Havana", "2026-11-01", Time::UTC(2026, 11, 1, 4), Hour * 25, Time::UTC(2026, 11, 1, 6)},
      // 23:59:59 CST is followed by 01:00 CDT: there is no midnight.
      {"America/Havana", "2026-03-08", Time::UTC(2026, 3, 8, 5), Hour * 23, Time::UTC(2026, 3, 8, 12)},
      {"Atlantic/Azores", "2026-10-25", Time::UTC(2026, 10, 25, 0), Hour * 25, Time::UTC(2026, 10, 25, 3)},
      {"Atlantic/Azores", "2026-03-29", Time::UTC(2026, 3, 29, 1), Hour * 23, Time::UTC(2026, 3, 29, 12)},
      {"Europe/Paris", "2026-10-25", Time::UTC(2026, 10, 24, 22), Hour * 25, Time::UTC(2026, 10, 25, 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone + " " + c.day);
    setenv("TZ", c.zone.c_str(), 1);
    tzset();
    for (Duration into : {Duration(0), Second, Minute * 30, Hour, c.length - Second}) {
      const CivilTime w = c.other.LocalCivil();
      (void)Time::Local(w.year, w.month, w.day, w.hour, w.minute);  // mktime now leans to the other offset
      const Time t = c.start + into;
      EXPECT_EQ(t.StartOfDay(), c.start) << t.RFC3339();
      EXPECT_EQ(t.Day(), c.day) << t.RFC3339();
    }
    EXPECT_NE((c.start - Second).Day(), c.day);
    EXPECT_EQ((c.start + c.length).StartOfDay(), c.start + c.length);
    auto parsed = Time::ParseDay(c.day);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.start);
  }
}

TEST_F(TimeTest, Arithmetic) {
  Time t = Time::Unix(100, 500);
  EXPECT_EQ(t.Add(-Nanosecond * 1000).Sub(t), -Nanosecond * 1000);
  EXPECT_EQ(Time::Unix(0, -1).UnixSeconds(), -1);
  EXPECT_EQ(Time::Unix(0, -1).Nanos(), 999999999);
  EXPECT_TRUE(Time().Before(Time::Unix(0)));
}

// A time and the longest duration: the sum is held within what RFC 3339
// writes (years 0000 to 9999) and never wraps, its nanoseconds since 1970
// are held at the 64-bit limit past 2262, and the system clock's instant at
// the clock's last. Each once wrapped into a time before the one added to.
TEST_F(TimeTest, ArithmeticAtTheEdgesHoldsNeverWraps) {
  const Time now = Time::Now();
  const Time far = now + Duration(Duration::kMaxNanos);
  EXPECT_TRUE(far.After(now));
  EXPECT_EQ(far.Sub(now), Duration(Duration::kMaxNanos));
  EXPECT_EQ(far.UnixNano(), INT64_MAX);
  EXPECT_EQ(Time().UnixNano(), INT64_MIN) << "year 1, before 1677";
  EXPECT_GT(far.System(), now.System());
  const struct {
    const char* name;
    Time from;
    Duration by;
    std::string want;
  } cases[] = {
      {"past year 9999", Time::Unix(Time::kLastSec - 10), Duration(Duration::kMaxNanos), "9999-12-31T23:59:59.999999999Z"},
      {"the last instant itself", Time::Unix(Time::kLastSec, 999999999), Duration(1), "9999-12-31T23:59:59.999999999Z"},
      {"before year 0000", Time::Unix(Time::kFirstSec + 10), Duration(Duration::kMinNanos), "0000-01-01T00:00:00Z"},
      {"from the largest second", Time::Unix(INT64_MAX / 2), Second, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.from.Add(c.by).InOffset(0).RFC3339(), c.want);
  }
}

}  // namespace
}  // namespace brisel
