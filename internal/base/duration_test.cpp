#include "internal/base/duration.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = Duration::Parse(c.in);
    if (c.err) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.err);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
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
  EXPECT_EQ((Millisecond * 89500).Round(Second), Second * 90);
  EXPECT_EQ((Millisecond * 89400).Round(Second), Second * 89);
  EXPECT_EQ((-(Millisecond * 1500)).Round(Second), -(Second * 2));
}

}  // namespace
}  // namespace brisel
