// The tallies answer every screen's question exactly as the rollup and the
// query log do: each case reads a database through the tallies and
// through a copy that has lost the tallies' mark, which reads the rollup
// and the log as before.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "internal/store/tally.h"
#include "internal/store/test_util.h"

namespace brisel::store {
namespace {

using testing::Block;
using testing::Ev;
using testing::Int;
using testing::Raw;
using testing::TempDir;
using testing::bg;

// A read's answer as text, so a difference shows what differs.
std::string Show(const WindowStats& w) { return fmt::format("{} rows, {} blocked", w.Rows, w.Blocked); }
std::string Show(const std::vector<Bucket>& v) {
  std::string s;
  for (const Bucket& b : v) s += fmt::format("{}:{}/{} ", b.Hour.UnixSeconds() / 3600, b.Total, b.Blocked);
  return s;
}
std::string Show(const std::vector<DomainCount>& v) {
  std::string s;
  for (const auto& d : v) s += fmt::format("{}={} ", d.Domain, d.Count);
  return s;
}
std::string Show(const std::vector<ListCount>& v) {
  std::string s;
  for (const auto& l : v) s += fmt::format("{}/{}={} ", l.ListID, l.List, l.Count);
  return s;
}
std::string Show(const std::vector<SiteUsage>& v) {
  std::string s;
  for (const auto& u : v) {
    s += fmt::format("{} {}m/{}m {}/{} {}..{}\n", u.Site, u.ActiveMinutes, u.BlockedMinutes, u.Lookups, u.Blocked,
                     u.First.UnixSeconds(), u.Last.UnixSeconds());
  }
  return s;
}
template <typename T>
std::string Show(const Result<T>& r) {
  return r ? Show(*r) : "error: " + r.error().Message();
}

// A copy of the file without the tallies' mark: it reads as before.
std::unique_ptr<Store> Reference(const std::string& path, const std::string& copy) {
  EXPECT_TRUE(Raw(path)->Exec(fmt::format("VACUUM INTO '{}'", copy)).has_value());
  EXPECT_TRUE(Raw(copy)->Exec("DELETE FROM meta WHERE key = 'tallies'").has_value());
  return testing::MustOpen({.Path = copy, .ReadOnly = true});
}

// Every window the screens ask, on whole hours and between them.
void ExpectSameReads(const std::string& path, const std::string& copy) {
  auto tallied = testing::MustOpen({.Path = path, .ReadOnly = true});
  auto ref = Reference(path, copy);
  ASSERT_TRUE(tallied && ref);
  const Duration windows[] = {Duration(), Hour, Minute * 97 + Second * 13, Hour * 24, Hour * 50 + Minute * 31,
                              Hour * 24 * 30};
  for (Duration w : windows) {
    SCOPED_TRACE(fmt::format("window {} s", w.Seconds()));
    EXPECT_EQ(Show(tallied->Window(bg, w)), Show(ref->Window(bg, w)));
    EXPECT_EQ(Show(tallied->Prior(bg, w)), Show(ref->Prior(bg, w)));
    EXPECT_EQ(Show(tallied->Hourly(bg, w)), Show(ref->Hourly(bg, w)));
    EXPECT_EQ(Show(tallied->TopBlockedDomains(bg, w, 10'000)), Show(ref->TopBlockedDomains(bg, w, 10'000)));
    EXPECT_EQ(Show(tallied->TopLists(bg, w, 10'000)), Show(ref->TopLists(bg, w, 10'000)));
    EXPECT_EQ(Show(tallied->Sites(bg, w, 0)), Show(ref->Sites(bg, w, 0)));
    EXPECT_EQ(Show(tallied->Sites(bg, w, 3)), Show(ref->Sites(bg, w, 3)));
  }
}

// Three days of traffic: sites under several names and letter cases,
// blocks repeated within a minute (also across an hour's end) that fold
// into one row, lists, and (when late) a batch that arrives after later
// ones.
void WriteTraffic(Store& s, Time now, bool late = true) {
  const char* names[] = {"www.news.example", "cdn.news.example", "WWW.Shop.co.uk", "shop.co.uk",
                         "ads.tracker.test", "x.ads.tracker.test", "localhost", "video.example"};
  const Time start = (now - Hour * 72).Truncate(Hour);
  uint32_t r = 12345;
  auto next = [&r] { return r = r * 1103515245 + 12345, (r >> 8) % 1000; };
  for (int i = 0; i < 3000; i++) {
    const Time t = start + Second * (i * 83 + static_cast<int>(next() % 60));
    const char* name = names[next() % 8];
    if (next() % 4 == 0) {
      const int64_t list = next() % 2 ? 7 : 2001;
      s.Record(Block(t, name, "10.0.0.1", 1, list, list == 7 ? "Trackers" : ""));
    } else {
      s.Record(Ev(t, name, next() % 9 == 0 ? "allow" : "none", "10.0.0.2"));
    }
    if (i % 400 == 399) s.Flush();
  }
  // Repeats folded into one row, across the end of an hour.
  const Time edge = (now - Hour * 5).Truncate(Hour) - Second * 20;
  for (int i = 0; i < 6; i++) s.Record(Block(edge + Second * (8 * i), "fold.tracker.test"));
  s.Flush();
  // A late batch for hours already written, and one from a clock ahead.
  for (int i = 0; late && i < 40; i++) s.Record(Ev(start + Hour * 30 + Minute * i, "late.example", "none"));
  if (late) s.Record(Block(start + Hour * 30 + Second * 7, "www.news.example"));
  s.Record(Ev(now + Hour * 2, "ahead.example", "none"));
  s.Flush();
}

TEST(StoreTallies, AgreeWithTheRowsAfterWrites) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db"), .Retention = Hour * 24 * 30});
  WriteTraffic(*s, Time::Now());
  ExpectSameReads(dir.Path("brisel.db"), dir.Path("ref.db"));
}

TEST(StoreTallies, AgreeWithTheRowsAfterPruning) {
  struct Case {
    const char* name;
    Duration retention;
    int64_t maxRows;
    // The row cap goes by the order of writing and the site figures by
    // the oldest time left, so they agree while rows come in time order.
    bool late;
  };
  const Case cases[] = {
      {"by age, within an hour", Hour * 40 + Minute * 17, 1'000'000, true},
      {"by row cap", Hour * 24 * 30, 1'234, false},
      {"everything expired", Minute, 1'000'000, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    auto s = testing::MustOpen({.Path = dir.Path("brisel.db"), .Retention = tc.retention, .MaxRows = tc.maxRows});
    // (Without late rows, the first traffic ends before the second begins.)
    WriteTraffic(*s, Time::Now() - (tc.late ? Hour * 3 : Hour * 80), tc.late);
    int64_t deleted = 0;
    ASSERT_TRUE(s->Prune(&deleted).has_value());
    EXPECT_GT(deleted, 0);
    ExpectSameReads(dir.Path("brisel.db"), dir.Path("ref.db"));
    // Writing on after the prune keeps them in step.
    WriteTraffic(*s, Time::Now(), tc.late);
    ExpectSameReads(dir.Path("brisel.db"), dir.Path("ref2.db"));
  }
}

TEST(StoreTallies, NamesWithoutHoursLeaveOnPruning) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db"), .Retention = Hour * 24});
  s->Record(Block(Time::Now() - Hour * 30, "gone.test"));
  s->Record(Block(Time::Now() - Hour, "kept.test"));
  s->Flush();
  int64_t deleted = 0;
  ASSERT_TRUE(s->Prune(&deleted).has_value());
  auto c = Raw(dir.Path("brisel.db"));
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM tally_totals WHERE name LIKE 'gone%'"), 0);
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM tally_totals WHERE kind = 1 AND name = 'kept.test'"), 1);
}

// A reader kept open between refreshes, as the interface keeps one, reads
// every batch written since its last read: the pages it has mapped or
// cached never show a figure the file no longer holds.
TEST(StoreTallies, AKeptReaderReadsEachNewBatch) {
  TempDir dir;
  const std::string path = dir.Path("brisel.db");
  auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
  WriteTraffic(*s, Time::Now(), false);
  auto kept = testing::MustOpen({.Path = path, .ReadOnly = true});
  const Time now = Time::Now();
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(fmt::format("round {}", round));
    // Read first, so the pages are mapped and cached before the write.
    ASSERT_TRUE(kept->Sites(bg, Hour * 24, 0).has_value());
    ASSERT_TRUE(kept->TopBlockedDomains(bg, Hour * 24, 10).has_value());
    for (int i = 0; i < 30; i++) {
      const Time t = now - Minute * (20 - round * 5) + Second * i;
      s->Record(Block(t, fmt::format("round{}.tracker.test", round % 2)));
      s->Record(Ev(t, i % 2 ? "www.news.example" : fmt::format("new{}.example", round), "none"));
    }
    s->Flush();
    auto ref = Reference(path, dir.Path(fmt::format("ref{}.db", round)));
    for (Duration w : {Hour, Hour * 24}) {
      EXPECT_EQ(Show(kept->Sites(bg, w, 0)), Show(ref->Sites(bg, w, 0)));
      EXPECT_EQ(Show(kept->TopBlockedDomains(bg, w, 100)), Show(ref->TopBlockedDomains(bg, w, 100)));
      EXPECT_EQ(Show(kept->Window(bg, w)), Show(ref->Window(bg, w)));
      EXPECT_EQ(Show(kept->Hourly(bg, w)), Show(ref->Hourly(bg, w)));
    }
  }
}

TEST(StoreTallies, AnExistingDatabaseGainsThemOnce) {
  TempDir dir;
  const std::string path = dir.Path("brisel.db");
  {
    auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
    WriteTraffic(*s, Time::Now());
  }
  // As an engine before the tallies left it.
  ASSERT_TRUE(Raw(path)->Exec("DROP TABLE hour_counts; DROP TABLE list_hours; DROP TABLE tally_hours; "
                              "DROP TABLE tally_totals; DELETE FROM meta WHERE key = 'tallies'")
                  .has_value());
  // A reader before the engine migrates reads as before.
  EXPECT_EQ(Show(testing::MustOpen({.Path = path, .ReadOnly = true})->Sites(bg, Hour * 24, 0)).empty(), false);
  auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
  ASSERT_TRUE(s);
  EXPECT_EQ(Int(*Raw(path), "SELECT count(*) FROM meta WHERE key = 'tallies'"), 1);
  ExpectSameReads(path, dir.Path("ref.db"));
  // Writes after the migration keep them in step.
  WriteTraffic(*s, Time::Now());
  ExpectSameReads(path, dir.Path("ref2.db"));
}

}  // namespace
}  // namespace brisel::store
