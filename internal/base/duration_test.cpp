#include "internal/base/duration.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/testsupport/result.h"

namespace brisel {
namespace {

TEST(Duration, TextForm) {
  struct Case {
    const char* name;
    Duration d;
    const char* want;
  };
  const Case cases[] = {
      {"zero", Duration(0), "0s"},
      {"seconds", Second * 5, "5s"},
      {"fraction", Millisecond * 1500, "1.5s"},
      {"minutes", Minute * 3, "3m0s"},
      {"hours", Hour + Minute * 30, "1h30m0s"},
      {"week", Hour * 168, "168h0m0s"},
      {"leap year", Hour * 8784, "8784h0m0s"},
      {"millis", Millisecond * 250, "250ms"},
      {"micros", Nanosecond * 1500, "1.5\u00b5s"},
      {"nanos", Nanosecond * 7, "7ns"},
      {"negative", -(Second * 2), "-2s"},
      {"nine digits", Second + Nanosecond, "1.000000001s"},
      {"min int64", Duration(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.d.String(), c.want);
  }
}

TEST(Duration, Parse) {
  struct Case {
    const char* in;
    int64_t want_ns;
    const char* err;  // null when it parses
  };
  const Case cases[] = {
      {"1h30m", (Hour + Minute * 30).Nanoseconds(), nullptr},
      {"90m", (Minute * 90).Nanoseconds(), nullptr},
      {"5400s", (Second * 5400).Nanoseconds(), nullptr},
      {"0", 0, nullptr},
      {"-1ns", -1, nullptr},
      {"+2s", 2000000000, nullptr},
      {"1.5s", 1500000000, nullptr},
      {".5s", 500000000, nullptr},
      {"3us", 3000, nullptr},
      {"3\u00b5s", 3000, nullptr},
      {"3\u03bcs", 3000, nullptr},
      {"1h1m1s1ms1us1ns", 3661001001001, nullptr},
      {"", 0, "time: invalid duration \"\""},
      {"90", 0, "time: missing unit in duration \"90\""},
      {"5d", 0, "time: unknown unit \"d\" in duration \"5d\""},
      {"1 s", 0, "time: unknown unit \" s\" in duration \"1 s\""},
      {"-", 0, "time: invalid duration \"-\""},
      {"s", 0, "time: invalid duration \"s\""},
      {"9999999999999999999ns", 0, "time: invalid duration \"9999999999999999999ns\""},
      {"3000000h", 0, "time: invalid duration \"3000000h\""},
      {"largest", INT64_MAX, nullptr},  // written as below
      {"smallest", INT64_MIN, nullptr},
      {"2562047h47m16.854775807s", INT64_MAX, nullptr},
      {"-2562047h47m16.854775808s", INT64_MIN, nullptr},
      {"-9223372036854775808ns", INT64_MIN, nullptr},
      {"2562047h47m16.854775808s", 0, "time: invalid duration \"2562047h47m16.854775808s\""},
      {"-2562047h47m16.854775809s", 0, "time: invalid duration \"-2562047h47m16.854775809s\""},
      {"-9223372036854775809ns", 0, "time: invalid duration \"-9223372036854775809ns\""},
  };
  for (const Case& c : cases) {
    std::string in = c.in;
    if (in == "largest" || in == "smallest") in = Duration(c.want_ns).String();
    SCOPED_TRACE(in);
    auto got = Duration::Parse(in);
    if (testsupport::ExpectOkOrError(got, c.err ? c.err : "")) {
      EXPECT_EQ(got->Nanoseconds(), c.want_ns);
    }
  }
}

TEST(Duration, JSONRoundTrip) {
  struct Case {
    const char* json;
    const char* written;  // null when reading fails
    const char* err;
  };
  const Case cases[] = {
      {R"("1h30m")", "1h30m0s", nullptr},
      {"1500000000", "1.5s", nullptr},
      {"0", "0s", nullptr},
      {"-5", "-5ns", nullptr},
      {R"("90")", nullptr, "parsing duration \"90\": time: missing unit in duration \"90\""},
      {"1.5", nullptr, "duration must be a string like \"5s\" or a nanosecond count: "},
      {"true", nullptr, "duration must be a string like \"5s\" or a nanosecond count: "},
      {"{}", nullptr, "duration must be a string like \"5s\" or a nanosecond count: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto j = ParseJSON(c.json);
    ASSERT_TRUE(j.has_value());
    auto d = DurationFromJSON(*j);
    if (c.err) {
      ASSERT_FALSE(d.has_value());
      EXPECT_TRUE(d.error().Message().starts_with(c.err)) << d.error().Message();
      continue;
    }
    ASSERT_TRUE(d.has_value()) << d.error().Message();
    EXPECT_EQ(DurationToJSON(*d).get<std::string>(), c.written);
  }
}

TEST(Duration, Round) {
  constexpr Duration kMax(INT64_MAX), kMin(INT64_MIN);
  struct Case {
    const char* name;
    Duration d, m, want;
  };
  const Case cases[] = {
      {"half up", Millisecond * 89500, Second, Second * 90},
      {"below half down", Millisecond * 89400, Second, Second * 89},
      {"negative half away from zero", -(Millisecond * 1500), Second, -(Second * 2)},
      {"negative below half towards zero", -(Millisecond * 1400), Second, -Second},
      {"exact", Second * 3, Second, Second * 3},
      {"no step", Millisecond * 1500, Duration(0), Millisecond * 1500},
      // A pause ending in year 9999 is more than 292 years away.
      {"largest rounds up past the limit", kMax, Second, kMax},
      {"smallest rounds down past the limit", kMin, Second, kMin},
      {"largest rounded by an hour", kMax, Hour, kMax},
      {"largest rounded down", kMax, Hour * 2000000, Hour * 2000000},
      {"near the top, rounds up within range", kMax - Second, Second, Duration(9223372036000000000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.d.Round(c.m).Nanoseconds(), c.want.Nanoseconds());
    EXPECT_EQ(c.d.Truncate(c.m) <= c.d, c.d >= Duration(0));
  }
}

// Sums, differences and products stop at the 64-bit limits instead of
// wrapping round to the other sign.
TEST(Duration, ArithmeticSaturates) {
  constexpr Duration kMax(INT64_MAX), kMin(INT64_MIN);
  struct Case {
    const char* name;
    Duration got, want;
  };
  Duration acc = kMax;
  acc += Hour;
  Duration dec = kMin;
  dec -= Hour;
  const Case cases[] = {
      {"max + 1ns", kMax + Nanosecond, kMax},
      {"min - 1ns", kMin - Nanosecond, kMin},
      {"min + max", kMin + kMax, Duration(-1)},
      {"max - min", kMax - kMin, kMax},
      {"min - max", kMin - kMax, kMin},
      {"-min", -kMin, kMax},
      {"-max", -kMax, Duration(INT64_MIN + 1)},
      {"hour * 3 million", Hour * 3000000, kMax},
      {"hour * -3 million", Hour * -3000000, kMin},
      {"min * -1", kMin * -1, kMax},
      {"min / -1", kMin / -1, kMax},
      {"+=", acc, kMax},
      {"-=", dec, kMin},
      {"ordinary sum", Hour + Minute, Minute * 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.Nanoseconds(), c.want.Nanoseconds());
  }
  EXPECT_EQ(kMin / Duration(-1), INT64_MAX);
}

// A pause that ends on the last day of year 9999 reads as the longest
// duration, not a negative one.
TEST(Duration, FarFutureReadsAsLongest) {
  const Time now = Time::UTC(2026, 5, 1, 12);
  struct Case {
    const char* name;
    Time a, b;
    const char* want;
  };
  const Case cases[] = {
      {"pause end in 9999", Time::UTC(9999, 12, 31, 23, 59, 59), now, "2562047h47m16.854775807s"},
      {"since year 1", now, Time(), "2562047h47m16.854775807s"},
      {"back from 9999", now, Time::UTC(9999, 12, 31), "-2562047h47m16.854775808s"},
      {"a day", now + Hour * 24, now, "24h0m0s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Duration left = c.a.Sub(c.b);
    EXPECT_EQ(left.String(), c.want);
    EXPECT_EQ(left.Round(Second).String(), c.want);
    EXPECT_EQ(left.Round(Minute) >= Duration(0), left >= Duration(0));
    EXPECT_EQ((c.a - c.b).Truncate(Second) >= Duration(0), left >= Duration(0));
  }
}

}  // namespace
}  // namespace brisel
