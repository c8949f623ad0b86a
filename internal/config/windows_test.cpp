#include "internal/config/windows.h"
#include "internal/testsupport/result.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace brisel::config {
namespace {

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(WindowsTest, ParseWeekday) {
  struct Case {
    std::string name, input;
    int want;  // -1: error
    std::string err;
  };
  const std::vector<Case> cases = {
      {"short", "Mon", 1, ""},
      {"long in capitals with blanks", " TUESDAY ", 2, ""},
      {"thurs", "thurs", 4, ""},
      {"thur", "Thur", 4, ""},
      {"tues", "tues", 2, ""},
      {"weds", "Weds", 3, ""},
      {"sunday is 0", "sunday", 0, ""},
      {"saturday is 6", "sat", 6, ""},
      {"unknown quoted as given", " Funday ", -1, "unknown weekday \" Funday \""},
      {"two letters", "mo", -1, "unknown weekday \"mo\""},
      {"empty", "", -1, "unknown weekday \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseWeekday(c.input);
    if (c.want < 0) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST_F(WindowsTest, WindowConversion) {
  auto w = ScheduleWindow{{"Mon", " TUESDAY ", "thurs"}, "09:00", "17:30"}.Window();
  ASSERT_TRUE(w) << w.error().Message();
  EXPECT_EQ(w->Days, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(w->Start.minutes, 540);
  EXPECT_EQ(w->End.minutes, 1050);

  struct Case {
    std::string name;
    ScheduleWindow window;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"start first", {{"Funday"}, "9", "25:00"}, "time \"9\" must be in HH:MM form"},
      {"then end", {{"Funday"}, "09:00", "25:00"}, "time \"25:00\" has an invalid hour"},
      {"then days", {{"mon", "Funday"}, "09:00", "10:00"}, "unknown weekday \"Funday\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.window.Window();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.err);
  }
}

TEST_F(WindowsTest, EntryConversion) {
  const Time t = Time::Local(2026, 1, 5, 9, 0);
  struct Case {
    std::string name;
    ScheduleEntry entry;
    std::string err;  // empty: converts
  };
  const std::vector<Case> cases = {
      {"valid", {"social", " Block_During", {{{}, "22:00", "06:00"}}, {}}, ""},
      {"spans only", {"social", "block_during", {}, {{t, t + Minute * 25}}}, ""},
      {"mode error unchanged", {"social", "weekly", {{{"Funday"}, "x", "y"}}, {}},
       "unknown schedule mode \"weekly\": want block_during or allow_during"},
      {"window numbered from 0",
       {"social", "allow_during", {{{}, "09:00", "10:00"}, {{"Funday"}, "09:00", "10:00"}}, {}},
       "schedule for \"social\" window 1: unknown weekday \"Funday\""},
      {"clock error", {"games", "allow_during", {{{}, "9", "10:00"}}, {}},
       "schedule for \"games\" window 0: time \"9\" must be in HH:MM form"},
      {"no windows", {"social", "block_during", {}, {}}, "schedule for \"social\" has no windows"},
      {"no group", {"", "block_during", {{{}, "09:00", "10:00"}}, {}}, "schedule has no group"},
      {"empty span", {"social", "block_during", {}, {{t, t}}},
       "schedule for \"social\" span 0 ends before it starts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.entry.Entry();
    if (testsupport::ExpectOkOrError(got, c.err)) {
      EXPECT_EQ(got->Group, c.entry.Group);
      EXPECT_EQ(got->Mode, "block_during");
      EXPECT_EQ(got->Spans, c.entry.Spans);
      EXPECT_EQ(got->Windows.size(), c.entry.Windows.size());
    }
  }
}

TEST_F(WindowsTest, SlicesEqual) {
  const Time t = Time::Local(2026, 1, 5, 9, 0);
  const std::vector<ScheduleEntry> base = {
      {"social", "block_during", {{{"mon", "tue"}, "09:00", "17:00"}}, {}},
      {"games", "allow_during", {{{}, "18:00", "20:00"}}, {}},
  };
  auto with = [&](auto edit) {
    auto copy = base;
    edit(copy);
    return copy;
  };
  struct Case {
    std::string name;
    std::vector<ScheduleEntry> other;
    bool want;
  };
  const std::vector<Case> cases = {
      {"same", base, true},
      {"only spans differ", with([&](auto& v) { v[0].Spans = {{t, t + Minute}}; }), true},
      {"days in another order",
       with([](auto& v) { v[0].Windows[0].Days = {"tue", "mon"}; }), false},
      {"day spelled otherwise", with([](auto& v) { v[0].Windows[0].Days = {"Mon", "tue"}; }), false},
      {"mode case", with([](auto& v) { v[1].Mode = "Allow_During"; }), false},
      {"end", with([](auto& v) { v[1].Windows[0].End = "20:01"; }), false},
      {"extra window", with([](auto& v) { v[1].Windows.push_back({{}, "01:00", "02:00"}); }), false},
      {"entries reordered", {base[1], base[0]}, false},
      {"shorter", {base[0]}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scheduleSlicesEqual(base, c.other), c.want);
    EXPECT_EQ(scheduleSlicesEqual(c.other, base), c.want);
  }
}

TEST_F(WindowsTest, JSON) {
  ScheduleEntry e{"social", "block_during",
                  {{{}, "22:00", "06:00"}, {{"mon", "fri"}, "09:00", "17:00"}},
                  {{Time::Local(2026, 1, 5), Time::Local(2026, 1, 6)}}};
  EXPECT_EQ(ToJSON(e).dump(),
            R"({"group":"social","mode":"block_during","windows":[{"start":"22:00","end":"06:00"},)"
            R"({"days":["mon","fri"],"start":"09:00","end":"17:00"}]})");
  EXPECT_EQ(ToJSON(ScheduleEntry{"games", "allow_during", {}, {}}).dump(),
            R"({"group":"games","mode":"allow_during","windows":[]})");

  ScheduleEntry back;
  ASSERT_TRUE(FromJSON(ToJSON(e), "schedules[0]", &back));
  EXPECT_TRUE(scheduleSlicesEqual({back}, {e}));
  EXPECT_TRUE(back.Spans.empty());  // spans are never read or written

  struct Case {
    std::string name, json, err;
  };
  const std::vector<Case> cases = {
      {"group not a text", R"({"group":5})", "schedules[0].group: want a string, got 5"},
      {"windows not a list", R"({"windows":{}})", "schedules[0].windows: want a list, got an object"},
      {"day not a text", R"({"windows":[{"days":[1]}]})",
       "schedules[0].windows[0].days[0]: want a string, got 1"},
      {"window not an object", R"({"windows":["09:00"]})",
       "schedules[0].windows[0]: want an object, got a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScheduleEntry got;
    Status st = FromJSON(Json::parse(c.json), "schedules[0]", &got);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.err);
  }

  // Keys the object lacks keep what the reader started from.
  ScheduleEntry over{"social", "block_during", {{{}, "01:00", "02:00"}}, {}};
  ASSERT_TRUE(FromJSON(Json::parse(R"({"mode":"allow_during","extra":1})"), "s", &over));
  EXPECT_EQ(over.Group, "social");
  EXPECT_EQ(over.Mode, "allow_during");
  EXPECT_EQ(over.Windows.size(), 1u);
}

}  // namespace
}  // namespace brisel::config
