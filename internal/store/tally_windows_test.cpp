// The windows' running sums equal what the rows hold from each window's
// start on, whatever moves them: batches, the writer's ticks across the
// turn of a day, week and month and across a change of the clocks (also
// where local midnight is not on ten minutes), batches late for hours
// already summed, and a prune's pieces; and the top lists read from them
// equal those read from the rows.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "internal/store/read.h"
#include "internal/store/tally.h"
#include "internal/store/tally_windows.h"
#include "internal/store/test_util.h"

namespace brisel::store {
namespace {

// The store's test helpers: events, the file's own SQL, folders.
using namespace testing;

// Sets the process's time zone for one case, and puts the old one back.
class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Lookups and blocks over five days around `middle`: sites under several
// names, some at exactly local midnight and a millisecond after it.
void WriteAround(Store& s, Time middle, uint32_t seed) {
  const char* names[] = {"www.news.example", "cdn.news.example", "shop.co.uk", "WWW.Shop.co.uk",
                         "ads.tracker.test", "x.ads.tracker.test", "video.example", "mail.example",
                         "a.example",        "b.example",          "c.example",     "d.example"};
  uint32_t r = seed;
  auto next = [&r] { return r = r * 1103515245 + 12345, r >> 4; };
  const Time from = middle - Hour * 60;
  for (int i = 0; i < 1500; i++) {
    const Time t = from + Second * static_cast<int64_t>(next() % (120 * 3600));
    const char* name = names[next() % 12];
    if (next() % 4 == 0) {
      s.Record(Block(t, name, fmt::format("10.0.0.{}", next() % 5)));
    } else {
      s.Record(Ev(t, name, "none"));
    }
    if (i % 300 == 299) s.Flush();
  }
  for (int d = -2; d <= 2; d++) {
    const Time midnight = (middle + Hour * 24 * d).StartOfDay();
    s.Record(Ev(midnight, "midnight.example", "none"));
    s.Record(Ev(midnight + Millisecond, "midnight.example", "none"));
    s.Record(Block(midnight + Millisecond * 2, "midnight.tracker.test"));
  }
  s.Flush();
}

// A window's sums, or the rows' figures, as text: one line a name.
using Lines = std::map<std::string, std::string>;
std::string Line(int64_t a, int64_t b, int64_t am, int64_t bm) { return fmt::format("{}/{} {}m/{}m", a, b, am, bm); }

std::string Show(const Lines& l) {
  std::string s;
  for (const auto& [name, v] : l) s += name + " " + v + "\n";
  return s;
}

Lines SumsOf(sqlite::Conn& c, int64_t win, bool blocked) {
  Lines out;
  auto q = c.Prepare("SELECT name, a, b, am, bm FROM window_sums WHERE win = ?1");
  EXPECT_TRUE(q.has_value());
  if (!q) return out;
  (*q)->Bind(1, win);
  for (auto row = (*q)->Step(); row && *row; row = (*q)->Step()) {
    out[std::string((*q)->Text(0))] =
        blocked ? fmt::format("{}", (*q)->Int(2)) : Line((*q)->Int(1), (*q)->Int(2), (*q)->Int(3), (*q)->Int(4));
  }
  return out;
}

// The blocked names' counts from the rollup, by the hour, from `from` on.
Lines BlockedFromRollup(sqlite::Conn& c, int64_t from) {
  Lines out;
  auto q = c.Prepare(
      "SELECT domain, sum(count) FROM rollup WHERE action = 'block' AND domain <> '' AND hour >= ?1 GROUP BY domain");
  EXPECT_TRUE(q.has_value());
  if (!q) return out;
  (*q)->Bind(1, from);
  for (auto row = (*q)->Step(); row && *row; row = (*q)->Step()) {
    out[std::string((*q)->Text(0))] = fmt::format("{}", (*q)->Int(1));
  }
  return out;
}

// The dashboard's most blocked names of the hours from `from` on, from
// the rollup.
std::string TopBlockedInRollup(sqlite::Conn& c, int64_t from, int n) {
  std::string out;
  auto q = c.Prepare(
      "SELECT domain, sum(count) AS n FROM rollup WHERE action = 'block' AND domain <> '' AND hour >= ?1 "
      "GROUP BY domain ORDER BY n DESC, domain ASC LIMIT ?2");
  EXPECT_TRUE(q.has_value());
  if (!q) return out;
  (*q)->Bind(1, from).Bind(2, n);
  for (auto row = (*q)->Step(); row && *row; row = (*q)->Step()) {
    out += fmt::format("{}={} ", (*q)->Text(0), (*q)->Int(1));
  }
  return out;
}

std::string ShowBlocked(const Result<std::vector<DomainCount>>& r) {
  if (!r) return "error: " + r.error().Message();
  std::string out;
  for (const auto& d : *r) out += fmt::format("{}={} ", d.Domain, d.Count);
  return out;
}

// A copy of the file without the tallies' mark: it reads the rows.
std::unique_ptr<Store> RowsOf(const std::string& path, const std::string& copy) {
  std::filesystem::remove(copy);
  EXPECT_TRUE(Raw(path)->Exec(fmt::format("VACUUM INTO '{}'", copy)).has_value());
  EXPECT_TRUE(Raw(copy)->Exec("DELETE FROM meta WHERE key = 'tallies'").has_value());
  return testing::MustOpen({.Path = copy, .ReadOnly = true});
}

std::string ShowSites(const Result<std::vector<SiteUsage>>& r) {
  if (!r) return "error: " + r.error().Message();
  std::string s;
  for (const auto& u : *r) {
    s += fmt::format("{} {} {}..{}\n", u.Site, Line(u.Lookups, u.Blocked, u.ActiveMinutes, u.BlockedMinutes),
                     u.First.UnixSeconds(), u.Last.UnixSeconds());
  }
  return s;
}

// Every kept window equals the rows from its start on, and the usage
// screen's and the dashboard's lists of a window starting at, just after
// and just before it equal those of the rows.
void ExpectWindowsEqualTheRows(const std::string& path, const std::string& copy) {
  auto c = Raw(path);
  auto kept = LoadWindows(*c);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->all.size(), 6u);
  auto rows = RowsOf(path, copy);
  auto tallied = testing::MustOpen({.Path = path, .ReadOnly = true});
  ASSERT_TRUE(rows && tallied);
  for (const KeptWindows::One& w : kept->all) {
    SCOPED_TRACE(fmt::format("window {} from {}", w.win, w.from));
    if (w.kind == kTallyBlocked) {
      EXPECT_EQ(Show(SumsOf(*c, w.win, true)), Show(BlockedFromRollup(*c, w.from)));
      for (int64_t off : {0, 1, -1, 2, -3}) {
        for (int n : {1, 3, 10}) {
          SCOPED_TRACE(fmt::format("from {} hours on, {} names", off, n));
          EXPECT_EQ(ShowBlocked(TopBlockedFrom(*c, w.from + off, n)), TopBlockedInRollup(*c, w.from + off, n));
        }
      }
      continue;
    }
    Lines want;
    auto sites = rows->SitesSince(bg, FromMillis(w.from * kSlotMillis), 0);
    ASSERT_TRUE(sites.has_value());
    for (const auto& u : *sites) want[u.Site] = Line(u.Lookups, u.Blocked, u.ActiveMinutes, u.BlockedMinutes);
    EXPECT_EQ(Show(SumsOf(*c, w.win, false)), Show(want));
    for (Duration off : {Duration(), Minute * 3 + Millisecond, -Minute * 7, Hour * 2 + Minute * 4}) {
      const Time at = FromMillis(w.from * kSlotMillis) + off;
      for (int n : {1, 3, 25}) {
        SCOPED_TRACE(fmt::format("from {} s on, {} sites", (off.Nanoseconds() / 1'000'000'000), n));
        EXPECT_EQ(ShowSites(tallied->SitesSince(bg, at, n)), ShowSites(rows->SitesSince(bg, at, n)));
      }
    }
  }
}

TEST(StoreTallyWindows, EqualTheRowsAcrossTurnsOfPeriodsAndClockChangesAndPrunes) {
  struct Case {
    const char* name;
    const char* zone;
    // The middle of the traffic, as a local time: near a turn of a month
    // or week and a change of the clocks.
    int year, month, day, hour;
  };
  const Case cases[] = {
      {"clocks back at the start of a month, a Monday after", "America/New_York", 2026, 11, 1, 12},
      {"clocks forward on a Sunday, a month turning two days later", "Europe/Berlin", 2026, 3, 30, 6},
      {"midnight off the ten minutes, a month turning", "Asia/Kathmandu", 2026, 12, 1, 3},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Zone zone(tc.zone);
    TempDir dir;
    const std::string path = dir.Path("brisel.db");
    const Config cfg{.Path = path, .Retention = Hour * 24 * 400, .MaxRows = 1'000'000};
    const Time middle = Time::Local(tc.year, tc.month, tc.day, tc.hour);
    {
      auto s = testing::MustOpen(cfg);
      WriteAround(*s, middle, 7);
      ASSERT_TRUE(s->Close());
    }
    {
      auto c = Raw(path);
      // The writer's ticks as the days pass, every few hours and minutes.
      Time last;
      for (Duration at = -Hour * 50; at < Hour * 60; at += Hour * 7 + Minute * 13) {
        SCOPED_TRACE(fmt::format("ticked {} h from the middle", at.Nanoseconds() / 3'600'000'000'000));
        last = middle + at;
        ASSERT_TRUE(AdvanceWindows(*c, last).has_value());
        ExpectWindowsEqualTheRows(path, dir.Path("rows.db"));
      }
      // Windows moved back, as after a clock set back: by an hour (the
      // units between added), then by days (summed afresh).
      for (Time back : {last - Hour - Minute * 20, middle + Hour * 2}) {
        ASSERT_TRUE(AdvanceWindows(*c, back).has_value());
        ExpectWindowsEqualTheRows(path, dir.Path("rows.db"));
      }
    }
    {
      // A start moves the windows to now, and batches late for the days
      // around the middle are summed in them.
      auto s = testing::MustOpen(cfg);
      WriteAround(*s, middle, 11);
      ASSERT_TRUE(s->Close());
    }
    auto c = Raw(path);
    ASSERT_TRUE(AdvanceWindows(*c, middle + Hour * 20).has_value());
    ExpectWindowsEqualTheRows(path, dir.Path("rows.db"));
    // A prune by the row cap, in pieces, each equal to the rows.
    const int64_t rowsBefore = Int(*c, "SELECT count(*) FROM queries");
    // An hour for the prune: the checks between its pieces count in its
    // time, and on a busy machine they pass its usual limit.
    const Config capped =
        Config{.Path = path, .Retention = Hour * 24 * 400, .PruneTimeLimit = Hour, .MaxRows = rowsBefore - 700}
            .withDefaults();
    int pieces = 0;
    int64_t piece = 100;
    const PruneSteps between{[&] {
                               SCOPED_TRACE(fmt::format("after piece {}", ++pieces));
                               ExpectWindowsEqualTheRows(path, dir.Path("rows.db"));
                               return true;
                             },
                             nullptr, &piece};
    int64_t deleted = 0;
    ASSERT_TRUE(PruneWith(*c, capped, true, between, &deleted).has_value());
    EXPECT_EQ(deleted, 700);
    EXPECT_GE(pieces, 2);
    ExpectWindowsEqualTheRows(path, dir.Path("rows.db"));
    ASSERT_TRUE(AdvanceWindows(*c, middle + Hour * 40).has_value());
    ExpectWindowsEqualTheRows(path, dir.Path("rows.db"));
  }
}

}  // namespace
}  // namespace brisel::store
