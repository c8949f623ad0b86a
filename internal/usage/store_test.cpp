#include "internal/usage/store.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "internal/testsupport/temp_dir.h"

namespace brisel::usage {
namespace {

// The rows of a table, counted through a connection of the test's own.
int64_t RowCount(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
      n = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
  }
  sqlite3_close(db);
  return n;
}

class UsageStoreTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
  }
  Context ctx_ = Context::Background();
};

Entry App(Time hour, std::string name, int64_t millis, int64_t switches = 1) {
  Entry e;
  e.K.Hour = hour;
  e.K.Kind = "app";
  e.K.Name = std::move(name);
  e.B.Millis = millis;
  e.B.Switches = switches;
  return e;
}

TEST_F(UsageStoreTest, ReadOnlyOpenOfAMissingFileCreatesNothing) {
  const std::string path = Path("sub/usage.db");
  auto s = Store::Open(path, true);
  ASSERT_FALSE(s);
  EXPECT_TRUE(Is(s.error(), ErrNoDatabase));
  EXPECT_EQ(s.error().Message(), "no usage database yet: " + path);
  EXPECT_FALSE(std::filesystem::exists(Path("sub")));
}

// A folder name holding URI syntax must name that folder, not add
// parameters (an in-memory database would silently record nothing).
TEST_F(UsageStoreTest, PathsWithUriCharactersOpenTheirOwnFile) {
  for (std::string dir : {"odd?mode=memory", "x#frag", "p%41th"}) {
    SCOPED_TRACE(dir);
    const std::string path = Path(dir + "/usage.db");
    const Time h = Time::UTC(2026, 12, 14, 9);
    {
      auto w = Store::Open(path, false);
      ASSERT_TRUE(w) << w.error().Message();
      ASSERT_TRUE((*w)->Add(ctx_, {App(h, "game.exe", 1000)}));
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    auto r = Store::Open(path, true);
    ASSERT_TRUE(r) << r.error().Message();
    auto apps = (*r)->Apps(ctx_, h, h);
    ASSERT_TRUE(apps);
    ASSERT_EQ(apps->size(), 1u);
    EXPECT_EQ((*apps)[0].millis, 1000);
    EXPECT_GT((*r)->SizeBytes(), 0);
  }
}

TEST_F(UsageStoreTest, TotalsSumHoursAndFoldedDaysWithDisplayNames) {
  const std::string path = Path("usage.db");
  auto w = Store::Open(path, false);
  ASSERT_TRUE(w);
  const Time h = Time::UTC(2026, 12, 14, 9);
  ASSERT_TRUE((*w)->Add(ctx_, {App(h, "game.exe", 1000), App(h, "chat.exe", 500, 3)}));
  ASSERT_TRUE((*w)->Add(ctx_, {App(h, "game.exe", 2000, 2), App(h + Hour * 3, "late.exe", 9)}));
  ASSERT_TRUE((*w)->SeeApps(ctx_, {{"game.exe", "Great Game", "C:\\g\\game.exe"}, {"", "skipped", ""}}, h));
  ASSERT_TRUE((*w)->SeeApps(ctx_, {{"game.exe", "", ""}}, h));  // an empty name keeps the stored one
  ASSERT_TRUE((*w)->Close());

  auto r = Store::Open(path, true);
  ASSERT_TRUE(r);
  EXPECT_FALSE((*r)->Add(ctx_, {App(h, "x.exe", 1)}));
  // from and to inside the same hour still cover that whole hour.
  auto apps = (*r)->Apps(ctx_, h + Minute * 20, h + Minute * 30);
  ASSERT_TRUE(apps);
  std::vector<AppUsage> want = {{"game.exe", "Great Game", "C:\\g\\game.exe", 3000, 3},
                                {"chat.exe", "chat.exe", "", 500, 3}};
  EXPECT_EQ(*apps, want);
  auto span = (*r)->Span(ctx_);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->first, h);
  EXPECT_EQ(span->second, h + Hour * 3);
}

Entry Site(Time hour, std::string name, int64_t millis) {
  Entry e = App(hour, std::move(name), millis);
  e.K.Kind = "site";
  return e;
}

// Keeping: 7 days folds nothing, a year folds an hour of 40 days ago into
// its local date, 30 days deletes what is older; clearing empties it all.
TEST_F(UsageStoreTest, PruneFoldsAndRemovesAndClearEmpties) {
  const Time now = Time::Local(2026, 12, 14, 15);
  const Time old40 = Time::Local(2026, 11, 4, 23, 0);  // 22:00 UTC
  const Time old10 = now - Hour * 24 * 10;
  auto open = [&](const std::string& name) {
    auto w = Store::Open(Path(name), false);
    EXPECT_TRUE(w);
    EXPECT_TRUE((*w)->Add(ctx_, {App(old40, "a.exe", 4000), App(old40 + Hour, "a.exe", 1000), App(old10, "b.exe", 10)}));
    return std::move(*w);
  };
  auto seven = open("seven.db");
  auto removed = seven->Prune(ctx_, Hour * 24 * 7, now);
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_EQ(*removed, 3);
  EXPECT_EQ(RowCount(Path("seven.db"), "usage_daily"), 0) << "a week's retention folds nothing";

  auto year = open("year.db");
  ASSERT_TRUE(year->Prune(ctx_, Hour * 24 * 366, now));
  auto totals = year->Totals(ctx_, kApp, Time::Local(2026, 11, 4), Time::Local(2026, 11, 6));
  ASSERT_TRUE(totals);
  ASSERT_EQ(totals->size(), 1u);
  EXPECT_EQ((*totals)[0].millis, 5000) << "both hours of the local 4th and 5th, folded";
  auto series = year->Series(ctx_, kApp, Time::Local(2026, 11, 4), Time::Local(2026, 11, 6), "day");
  ASSERT_TRUE(series);
  ASSERT_EQ(series->size(), 2u);
  EXPECT_EQ((*series)[0].millis, 4000) << "23:00 local on the 4th";
  EXPECT_EQ((*series)[1].millis, 1000) << "00:00 local on the 5th";
  auto hourly = year->Hourly(ctx_, old40, old40 + Hour);
  ASSERT_TRUE(hourly);
  EXPECT_EQ((*hourly)[0].millis, 0) << "the folded hours left the hourly table";
  auto span = year->Span(ctx_);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->first, Time::Local(2026, 11, 4)) << "the earliest folded day";

  auto thirty = open("thirty.db");
  ASSERT_TRUE(thirty->Prune(ctx_, Hour * 24 * 30, now));
  auto left = thirty->Summarise(ctx_, old40 - Hour * 24, now);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (Summary{10, 1, 1}));

  ASSERT_TRUE(year->SeeApps(ctx_, {{"a.exe", "A", ""}}, now));
  ASSERT_TRUE(year->Clear(ctx_));
  EXPECT_EQ(year->Totals(ctx_, kApp, Time::Unix(0), now + Hour)->size(), 0u);
  auto cleared = year->Span(ctx_);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->first.IsZero() && cleared->second.IsZero());
  for (const char* table : {"usage", "usage_daily", "apps"}) EXPECT_EQ(RowCount(Path("year.db"), table), 0) << table;
}

TEST_F(UsageStoreTest, SeriesHasEveryStepAndHourlyBothEnds) {
  auto w = Store::Open(Path("usage.db"), false);
  ASSERT_TRUE(w);
  const Time day = Time::Local(2026, 12, 14);
  ASSERT_TRUE((*w)->Add(ctx_, {App(day + Hour * 9, "a.exe", 600), Site(day + Hour * 9, "example.com", 300)}));
  struct Case {
    std::string name;
    Time from, to;
    std::string step;
    size_t points;
  };
  const Case cases[] = {
      {"a day in hours", day, Time::Local(2026, 12, 15), "hour", 24},
      {"the spring day", Time::Local(2026, 3, 29), Time::Local(2026, 3, 30), "hour", 23},
      {"the autumn day", Time::Local(2026, 10, 25), Time::Local(2026, 10, 26), "hour", 25},
      {"a week in days", day, Time::Local(2026, 12, 21), "day", 7},
      {"a year in months", Time::Local(2026, 1, 1), Time::Local(2027, 1, 1), "month", 12},
      {"an unknown step is a day", day, Time::Local(2026, 12, 17), "fortnight", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = (*w)->Series(ctx_, kApp, c.from, c.to, c.step);
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(s->size(), c.points);
  }
  auto hours = (*w)->Series(ctx_, kSite, day, day + Hour * 24, "hour");
  EXPECT_EQ((*hours)[9].millis, 300);
  auto hourly = (*w)->Hourly(ctx_, day + Minute * 30, day + Hour * 24 + Minute * 30);
  ASSERT_TRUE(hourly);
  EXPECT_EQ(hourly->size(), 25u);
  EXPECT_EQ((*hourly)[9].millis, 600);
  auto sum = (*w)->PeriodSummary(ctx_, kSite, day, day + Hour * 24);
  EXPECT_EQ(*sum, (Summary{300, 1, 1}));
  EXPECT_EQ(*(*w)->Total(ctx_, day, day + Hour * 23), Millisecond * 600);
  auto sites = (*w)->Totals(ctx_, kSite, day, day + Hour * 24);
  ASSERT_EQ(sites->size(), 1u);
  EXPECT_EQ((*sites)[0].display, "example.com");
}

}  // namespace
}  // namespace brisel::usage
