// The usage views over real usage and statistics databases, with the zone
// pinned to one that changes its clocks: window and period labels, the
// calendar steps across a short day and a year end, the figures of a
// window and a period, and each warning on its own.
#include "internal/uiapi/usage.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/testsupport/temp_dir.h"
#include "internal/uiapi/fixture.h"
#include "internal/usage/store.h"

namespace brisel::uiapi {
namespace {

class UsageViewTest : public ApiTest {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    config::Config c = config::Default();
    c.Usage.Apps = true;
    Store(c);
    // An empty statistics database, so the query log reads cleanly.
    store::Config sc;
    sc.Path = JoinPath(DirName(settings_), "brisel.db");
    auto s = store::Store::Open(sc);
    ASSERT_TRUE(s) << s.error().Message();
    ASSERT_TRUE((*s)->Close());
  }
  void Edit(const std::function<void(config::Config&)>& f) {
    config::Config c = Stored();
    f(c);
    Store(c);
  }
  // The usage database with these rows written.
  void Record(const std::vector<usage::Entry>& rows) {
    auto db = usage::Store::Open(db_, false);
    ASSERT_TRUE(db) << db.error().Message();
    ASSERT_TRUE((*db)->Add(ctx_, rows));
    ASSERT_TRUE((*db)->SeeApps(ctx_, {{"editor.exe", "Editor", "C:\\Editor.exe"}}, Time::UTC(2026, 3, 1)));
  }
  static usage::Entry Row(Time hour, std::string_view kind, std::string name, int64_t millis, int64_t switches = 1) {
    return usage::Entry{usage::Key{hour, std::string(kind), std::move(name)}, usage::Bucket{millis, switches}};
  }

  testsupport::TempDir dir_;
  const std::string db_ = dir_.Path("usage.db");
  Context ctx_ = Context::Background();
};

TEST(UsageWindowLabel, WholeHoursThenWholeDays) {
  const struct {
    Duration window;
    std::string_view want;
  } kCases[] = {{Hour * 24, "the last 24 hours"}, {Hour * 36, "the last 36 hours"},
                {Hour * 47 + Minute * 59, "the last 47 hours"}, {Hour * 48, "the last 2 days"},
                {Hour * 71, "the last 2 days"}, {Hour * 24 * 7, "the last 7 days"}};
  for (const auto& c : kCases) EXPECT_EQ(describeWindow(c.window), c.want) << c.window.String();
}

// Calendar steps are local: the day the clocks go forward is 23 hours, a
// week two back may cross a year end, and every label reads as a person
// would say it.
TEST(UsagePeriods, KindsOffsetsAndLabels) {
  setenv("TZ", "Europe/Paris", 1);
  tzset();
  const Time spring = Time::Local(2026, 3, 29, 15);  // a Sunday; clocks went forward at 02:00
  const Time january = Time::Local(2027, 1, 12, 10);  // a Tuesday
  const struct {
    std::string_view name, kind;
    int64_t offset;
    Time now;
    std::string_view label, priorLabel, step;
    bool current;
    Time from, to;
  } kCases[] = {
      {"today, a short day", "day", 0, spring, "Today", "the day before, to the same point", "hour", true,
       Time::Local(2026, 3, 29), Time::Local(2026, 3, 30)},
      {"yesterday", "day", -1, spring, "Yesterday", "the day before", "hour", false, Time::Local(2026, 3, 28),
       Time::Local(2026, 3, 29)},
      {"a future offset is now", "day", 3, spring, "Today", "the day before, to the same point", "hour", true,
       Time::Local(2026, 3, 29), Time::Local(2026, 3, 30)},
      {"no kind is a day", "", -2, spring, "Fri 27 Mar", "the day before", "hour", false, Time::Local(2026, 3, 27),
       Time::Local(2026, 3, 28)},
      {"an unknown kind is a day", "fortnight", 0, spring, "Today", "the day before, to the same point", "hour", true,
       Time::Local(2026, 3, 29), Time::Local(2026, 3, 30)},
      {"a day of last year", "day", -15, january, "Mon 28 Dec 2026", "the day before", "hour", false,
       Time::Local(2026, 12, 28), Time::Local(2026, 12, 29)},
      {"this week from Monday", "week", 0, spring, "This week", "the week before, to the same point", "day", true,
       Time::Local(2026, 3, 23), Time::Local(2026, 3, 30)},
      {"last week", "week", -1, spring, "Last week", "the week before", "day", false, Time::Local(2026, 3, 16),
       Time::Local(2026, 3, 23)},
      {"a week across the year end", "week", -2, january, "28 Dec – 3 Jan", "the week before", "day", false,
       Time::Local(2026, 12, 28), Time::Local(2027, 1, 4)},
      {"a week of last year", "week", -3, january, "21 Dec – 27 Dec 2026", "the week before", "day", false,
       Time::Local(2026, 12, 21), Time::Local(2026, 12, 28)},
      {"this month", "month", 0, spring, "This month", "the month before, to the same point", "day", true,
       Time::Local(2026, 3, 1), Time::Local(2026, 4, 1)},
      {"last month", "month", -1, spring, "Last month", "the month before", "day", false, Time::Local(2026, 2, 1),
       Time::Local(2026, 3, 1)},
      {"a month of last year", "month", -3, spring, "December 2025", "the month before", "day", false,
       Time::Local(2025, 12, 1), Time::Local(2026, 1, 1)},
      {"this year", "year", 0, spring, "This year", "the year before, to the same point", "month", true,
       Time::Local(2026, 1, 1), Time::Local(2027, 1, 1)},
      {"two years back", "year", -2, spring, "2024", "the year before", "month", false, Time::Local(2024, 1, 1),
       Time::Local(2025, 1, 1)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const PeriodWindow w = period(c.kind, c.offset, c.now);
    EXPECT_EQ(w.period.label, c.label);
    EXPECT_EQ(w.period.priorLabel, c.priorLabel);
    EXPECT_EQ(w.period.step, c.step);
    EXPECT_EQ(w.period.current, c.current);
    EXPECT_EQ(w.period.offset, std::min<int64_t>(c.offset, 0));
    EXPECT_EQ(w.period.from, c.from);
    EXPECT_EQ(w.period.to, c.to);
    EXPECT_EQ(w.priorTo, c.current ? w.priorFrom + (c.now - c.from) : c.from);
  }
  EXPECT_EQ(period("day", 0, spring).period.to - period("day", 0, spring).period.from, Hour * 23);
  EXPECT_EQ(period("day", -1, spring).priorFrom, Time::Local(2026, 3, 27));
  EXPECT_EQ(period("month", 0, spring).priorFrom, Time::Local(2026, 2, 1));
}

// An offset further back than the calendar goes (the window once showed
// the year 2437540 for a day 9e15 back, the offset wrapping in an int) is
// held to the period holding 1 January of year 1; one within it stands.
TEST(UsagePeriods, AnOffsetBeforeTheCalendarIsHeldToItsFirstPeriod) {
  setenv("TZ", "Europe/Paris", 1);
  tzset();
  const Time now = Time::Local(2026, 3, 29, 15);
  const struct {
    std::string_view name, kind;
    int64_t offset;
    bool held;
    int year;  // of the period's start
  } kCases[] = {
      {"a day 9e15 back", "day", -9'000'000'000'000'000, true, 1},
      {"the smallest offset, days", "day", INT64_MIN, true, 1},
      {"the smallest offset, weeks", "week", INT64_MIN, true, 1},
      {"the smallest offset, months", "month", INT64_MIN, true, 1},
      {"the smallest offset, years", "year", INT64_MIN, true, 1},
      {"year 1 itself", "year", -2025, false, 1},
      {"a day 700,000 back", "day", -700'000, false, 109},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const PeriodWindow w = period(c.kind, c.offset, now);
    EXPECT_EQ(w.heldToFirst, c.held);
    EXPECT_EQ(w.period.from.LocalCivil().year, c.year) << w.period.from.RFC3339();
    EXPECT_LT(w.period.from, w.period.to);
    EXPECT_LT(w.period.to, now);
    EXPECT_LE(w.period.offset, 0);
  }
}

// Program time over the last day beside the day before, one row an hour,
// and the database's own figures.
TEST_F(UsageViewTest, TheTrailingWindowSumsSharesAndHours) {
  const Time now = Time::Local(2026, 3, 29, 15, 30);
  const Time h = now.Truncate(Hour);
  Record({Row(h - Hour, "app", "editor.exe", 30000, 2), Row(h - Hour * 2, "app", "chrome.exe", 10000),
          Row(h - Hour * 30, "app", "chrome.exe", 5000), Row(h - Hour * 2, "site", "a.test", 10000)});
  FixedClock clock(now);
  const UsageInfo u = GetUsage(Api(Second * 90, &clock), db_, ctx_, Hour * 24);
  EXPECT_TRUE(u.warnings.empty()) << u.warnings.front();
  EXPECT_EQ(u.windowLabel, "the last 24 hours");
  EXPECT_EQ(u.windowFrom, now - Hour * 24);
  EXPECT_EQ(u.totalSeconds, 40);
  ASSERT_EQ(u.apps.size(), 2u);
  EXPECT_EQ(u.apps[0].exe, "editor.exe");
  EXPECT_EQ(u.apps[0].name, "Editor");
  EXPECT_DOUBLE_EQ(u.apps[0].share, 75);
  EXPECT_DOUBLE_EQ(u.apps[1].share, 25);
  EXPECT_EQ(u.window.seconds, 40);
  EXPECT_EQ(u.window.switches, 3);
  EXPECT_EQ(u.window.apps, 2);
  EXPECT_EQ(u.prior.seconds, 5);
  EXPECT_EQ(u.hourly.size(), 25u);
  EXPECT_EQ(u.recordFrom, h - Hour * 30);
  EXPECT_GT(u.sizeBytes, 0);
  EXPECT_EQ(u.databasePath, db_);
  EXPECT_EQ(u.notes.size(), 2u);
}

// The period's figures, the day before only up to the same point, the
// websites beside the programs, and one chart point a step.
TEST_F(UsageViewTest, APeriodHasItsFiguresAndAChartPointAStep) {
  const Time now = Time::Local(2026, 3, 29, 15, 30);
  Record({Row(Time::Local(2026, 3, 29, 9), "app", "editor.exe", 60000),
          Row(Time::Local(2026, 3, 28, 9), "app", "editor.exe", 20000),
          Row(Time::Local(2026, 3, 28, 20), "app", "editor.exe", 99000),
          Row(Time::Local(2026, 3, 29, 10), "site", "a.test", 30000, 3),
          Row(Time::Local(2026, 3, 29, 11), "site", "b.test", 10000)});
  Edit([](config::Config& c) { c.Usage.Keep = Hour * 24 * 730; });
  FixedClock clock(now);
  const API api = Api(Second * 90, &clock);
  const UsageInfo u = GetUsagePeriod(api, db_, ctx_, "day", 0);
  EXPECT_TRUE(u.warnings.empty()) << u.warnings.front();
  EXPECT_EQ(u.windowLabel, "Today");
  EXPECT_EQ(u.totalSeconds, 60);
  EXPECT_EQ(u.prior.seconds, 20) << "the evening of the day before is past the same point";
  ASSERT_EQ(u.apps.size(), 1u);
  EXPECT_DOUBLE_EQ(u.apps[0].share, 100);
  ASSERT_EQ(u.siteTimes.size(), 2u);
  EXPECT_EQ(u.siteTimes[0].site, "a.test");
  EXPECT_EQ(u.siteTimes[0].visits, 3);
  EXPECT_DOUBLE_EQ(u.siteTimes[0].share, 75);
  EXPECT_EQ(u.siteWindow.seconds, 40);
  EXPECT_EQ(u.series.size(), 23u) << "the day the clocks go forward";
  EXPECT_EQ(u.siteSeries.size(), 23u);
  EXPECT_EQ(u.keepDays, 730);
  ASSERT_TRUE(u.period);

  const struct {
    std::string_view kind;
    int64_t offset;
    Time now;
    size_t points;
  } kSteps[] = {{"month", 0, now, 31},   {"month", -1, now, 28},  {"month", -4, now, 30},
                {"month", -1, Time::Local(2028, 3, 10), 29}, {"year", 0, now, 12}, {"day", -1, now, 24},
                {"week", -1, now, 7},    {"day", -154, now, 25}};
  for (const auto& s : kSteps) {
    SCOPED_TRACE(fmt::format("{} {} at {}", s.kind, s.offset, s.now));
    FixedClock at(s.now);
    const UsageInfo p = GetUsagePeriod(Api(Second * 90, &at), db_, ctx_, s.kind, s.offset);
    EXPECT_EQ(p.series.size(), s.points);
    EXPECT_TRUE(p.sites.empty()) << "a past period has no query-log activity";
  }
  Edit([](config::Config& c) { c.Usage.Keep = {}; });
  EXPECT_EQ(GetUsagePeriod(api, db_, ctx_, "year", -1).keepDays, 366);
}

// A view's window starts where its own reading of the clock puts it: the
// lookups at the very first instant of the day, of the week and of the
// trailing 24 hours are in it, however long the view takes to read them.
TEST_F(UsageViewTest, RowsAtTheFirstInstantOfAWindowAreInIt) {
  // The view's clock a minute behind the machine's, as a view that read it
  // a minute ago sees it.
  const Time now = Time::Now() - Minute;
  const Time midnight = now.StartOfDay();
  const Time monday = period("week", 0, now).period.from;
  {
    auto s = store::Store::Open({.Path = JoinPath(DirName(settings_), "brisel.db")});
    ASSERT_TRUE(s) << s.error().Message();
    const std::pair<Time, const char*> rows[] = {{midnight, "midnight.test"},
                                                 {midnight + Millisecond, "onemilli.test"},
                                                 {monday, "monday.test"},
                                                 {now - Hour * 24, "dayago.test"}};
    for (const auto& [at, site] : rows) {
      decision::Event e;
      e.Time = at;
      e.Domain = site;
      e.Action = std::string(decision::ActionNone);
      e.Client = "10.0.0.1";
      e.QType = 1;
      (*s)->Record(e);
    }
    (*s)->Flush();
    ASSERT_TRUE((*s)->Close());
  }
  FixedClock clock(now);
  const API api = Api(Second * 90, &clock);
  const auto sites = [](const UsageInfo& u) {
    std::set<std::string> out;
    for (const auto& a : u.sites) out.insert(a.usage.Site);
    return out;
  };
  const struct {
    const char* name;
    UsageInfo view;
    std::vector<std::string> want;
  } kViews[] = {
      {"today", GetUsagePeriod(api, db_, ctx_, "day", 0), {"midnight.test", "onemilli.test"}},
      {"this week", GetUsagePeriod(api, db_, ctx_, "week", 0), {"midnight.test", "monday.test", "onemilli.test"}},
      {"the last 24 hours", GetUsage(api, db_, ctx_, Hour * 24), {"dayago.test", "midnight.test", "onemilli.test"}},
  };
  for (const auto& v : kViews) {
    SCOPED_TRACE(v.name);
    const std::set<std::string> got = sites(v.view);
    for (const std::string& want : v.want) EXPECT_TRUE(got.count(want)) << want;
  }
}

// Each problem on its own gives exactly its own sentence, and the view is
// filled as far as it goes.
TEST_F(UsageViewTest, EachWarningAlone) {
  Record({Row(Time::Now().Truncate(Hour), "app", "editor.exe", 1000)});
  const std::string missing = dir_.Path("none/usage.db");
  const std::string folder = dir_.Path("");  // a folder is no database
  const struct {
    std::string_view name;
    std::function<void(config::Config&)> edit;
    std::string db;
    std::string_view want;
  } kCases[] = {
      {"apps off", [](config::Config& c) { c.Usage.Apps = false; }, db_,
       "application usage tracking is off, so no time is being recorded. Turn it on under Settings, in What is "
       "recorded."},
      {"no database yet", nullptr, missing,
       "nothing has been recorded yet. Tracking starts with the interface, which runs at login, so figures appear "
       "within a minute of it starting."},
      {"no location", nullptr, "", "the usage database location could not be determined"},
      {"unreadable", nullptr, folder, "usage could not be read: "},
      {"sites off", [](config::Config& c) { c.Usage.Sites = false; }, db_,
       "website usage is off, so per-site activity is not being shown"},
      {"statistics off", [](config::Config& c) { c.Statistics.Enabled = false; }, db_,
       "statistics are off, so there is no query log to derive website activity from"},
      {"query log off", [](config::Config& c) { c.Statistics.QueryLog = false; }, db_,
       "the query log is off, so per-site activity is unavailable. The counters it keeps instead cannot be broken "
       "down by site."},
  };
  const config::Config base = Stored();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    config::Config s = base;
    if (c.edit) c.edit(s);
    Store(s);
    const UsageInfo u = GetUsage(Api(), c.db, ctx_, Hour * 24);
    ASSERT_EQ(u.warnings.size(), 1u) << ::testing::PrintToString(u.warnings);
    EXPECT_TRUE(u.warnings[0].starts_with(c.want)) << u.warnings[0];
    EXPECT_EQ(u.appsEnabled, s.Usage.Apps);
    EXPECT_EQ(u.apps.empty(), c.db != db_ || !s.Usage.Apps);
  }
  EXPECT_FALSE(std::filesystem::exists(DirName(missing))) << "a view creates nothing";

  // A period with measuring off: one program warning, no chart; the
  // query log is still asked for the current period.
  Store(base);
  std::filesystem::remove(JoinPath(DirName(settings_), "brisel.db"));
  Edit([](config::Config& c) { c.Usage.Apps = false; });
  const UsageInfo today = GetUsagePeriod(Api(), db_, ctx_, "day", 0);
  ASSERT_EQ(today.warnings.size(), 2u) << ::testing::PrintToString(today.warnings);
  EXPECT_EQ(today.warnings[0],
            "usage tracking is off, so no time is being recorded. Turn it on under Settings, in What is recorded.");
  EXPECT_TRUE(today.warnings[1].starts_with("statistics could not be read: opening the statistics database"))
      << today.warnings[1];
  EXPECT_TRUE(today.series.empty());
  EXPECT_EQ(GetUsagePeriod(Api(), db_, ctx_, "day", -1).warnings.size(), 1u) << "a past period asks no query log";
}

}  // namespace
}  // namespace brisel::uiapi
