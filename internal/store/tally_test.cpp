// The tallies answer every screen's question exactly as the rollup and the
// query log do: each case reads a database through the tallies and
// through a copy that has lost the tallies' mark, which reads the rollup
// and the log as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "internal/store/tally.h"
#include "internal/store/tally_windows.h"
#include "internal/store/test_util.h"
#include "internal/testsupport/eventually.h"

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

// Removes the tallies' file and its journal.
void RemoveTallies(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(TalliesPath(path) + suffix);
}

// The file as an engine from before the tallies left it.
void WithoutTallies(const std::string& path) {
  RemoveTallies(path);
  ASSERT_TRUE(Raw(path)->Exec("DELETE FROM meta WHERE key = 'tallies_mark'").has_value());
}

// A copy of the file without the tallies' mark: it reads as before.
std::unique_ptr<Store> Reference(const std::string& path, const std::string& copy) {
  // The database alone: the tallies' file may be damaged.
  auto db = sqlite::Conn::Open(sqlite::FileURI(path, ""), {});
  EXPECT_TRUE(db && (*db)->Exec(fmt::format("VACUUM INTO '{}'", copy)).has_value());
  EXPECT_TRUE(Raw(copy)->Exec("DELETE FROM meta WHERE key = 'tallies'").has_value());
  return testing::MustOpen({.Path = copy, .ReadOnly = true});
}

// The same question's answer from the tallies and from the truth, read
// again while they differ, three pairs at most: the two reads are a moment
// apart and a window's edge moves with the clock, so a row that crosses
// it between them shows as a difference that the next pair does not.
void ExpectAgree(const std::function<std::string()>& tallied, const std::function<std::string()>& truth) {
  std::string got, want;
  for (int i = 0; i < 3 && (i == 0 || got != want); i++) {
    want = truth();
    got = tallied();
  }
  EXPECT_EQ(got, want);
}

// Every window the screens ask, on whole hours and between them.
void ExpectSameReads(const std::string& path, const std::string& copy) {
  auto tallied = testing::MustOpen({.Path = path, .ReadOnly = true});
  auto ref = Reference(path, copy);
  ASSERT_TRUE(tallied && ref);
  const Duration windows[] = {Duration(), Hour, Minute * 97 + Second * 13, Hour * 24, Hour * 50 + Minute * 31,
                              Hour * 24 * 30};
  // Each read of both stores.
  const auto same = [&](const std::function<std::string(const Store&)>& read) {
    ExpectAgree([&] { return read(*tallied); }, [&] { return read(*ref); });
  };
  for (Duration w : windows) {
    SCOPED_TRACE(fmt::format("window {} s", w.Seconds()));
    same([&](const Store& s) { return Show(s.Window(bg, w)); });
    same([&](const Store& s) { return Show(s.Prior(bg, w)); });
    same([&](const Store& s) { return Show(s.Hourly(bg, w)); });
    for (int n : {1, 3, 10, 10'000}) {
      SCOPED_TRACE(fmt::format("{} names", n));
      same([&](const Store& s) { return Show(s.TopBlockedDomains(bg, w, n)); });
    }
    same([&](const Store& s) { return Show(s.TopLists(bg, w, 10'000)); });
    for (int n : {0, 1, 3, 25}) {
      SCOPED_TRACE(fmt::format("{} sites", n));
      same([&](const Store& s) { return Show(s.Sites(bg, w, n)); });
    }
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

// Blocked names on a long tail over three days: the k-th name blocked
// about 1/k as often as the first; a name blocked most of all two days ago
// and seldom since; names tied at the edge of a short list, one of them
// behind a name that counts more over everything kept.
void WriteLongTail(Store& s, Time now) {
  const Time start = now - Hour * 70;
  for (int k = 0; k < 300; k++) {
    const int times = 600 / (k + 1);
    for (int i = 0; i < times; i++) {
      s.Record(Block(start + Hour * 70 * (i * 7919 % times) / times + Second * k, fmt::format("n{}.tail.test", k)));
    }
  }
  for (int i = 0; i < 900; i++) s.Record(Block(start + Hour * 2 + Second * i * 61, "once.heavy.test"));
  for (int i = 0; i < 3; i++) s.Record(Block(now - Minute * (10 + i), "once.heavy.test"));
  for (const char* name : {"tie-b.test", "tie-a.test", "tie-c.test"}) {
    for (int i = 0; i < 40; i++) s.Record(Block(now - Minute * (30 + i * 2), name));
  }
  for (int i = 0; i < 60; i++) s.Record(Block(start + Minute * i * 3, "tie-c.test"));
  s.Flush();
}

// A long tail of sites and blocked names over three days up to `end`:
// the k-th site looked up about 1/k as often as the first (a third of them
// also under "www."), the k-th blocked name likewise, each block from a
// client of its own, so no block folds into another and the query log's
// rows count each once.
void WriteTailOfSites(Store& s, Time end) {
  const Duration span = Hour * 72;
  int client = 0;
  for (int k = 0; k < 200; k++) {
    const int lookups = 400 / (k + 1), blocks = 240 / (k + 1);
    for (int i = 0; i < lookups; i++) {
      const std::string host = (k % 3 == 0 && i % 2 ? "www.s" : "s") + std::to_string(k) + ".com";
      s.Record(Ev(end - span + span * (i * 7919 % lookups) / lookups + Second * k, host, "none"));
    }
    for (int i = 0; i < blocks; i++, client++) {
      s.Record(Block(end - span + span * (i * 104729 % blocks) / blocks + Second * k, fmt::format("b{}.tracker.test", k),
                     fmt::format("10.{}.{}.{}", client / 62500, client / 250 % 250, client % 250)));
    }
  }
  s.Flush();
}

// The most blocked names of a window straight from the query log, as the
// dashboard counts them: whole hours from the one that holds the window's
// start.
std::vector<DomainCount> BlockedInLog(const std::string& path, Duration window, int n) {
  auto c = Raw(path);
  auto q = c->Prepare(
      "SELECT domain, sum(1 + repeats) AS n FROM queries WHERE action = 'block' AND domain <> '' AND ts >= ?1 "
      "GROUP BY domain ORDER BY n DESC, domain ASC LIMIT ?2");
  EXPECT_TRUE(q.has_value());
  std::vector<DomainCount> out;
  if (!q) return out;
  (*q)->Bind(1, window > Duration() ? UnixMillis(Time::Now() - window) / kHourMillis * kHourMillis : 0).Bind(2, n);
  for (auto row = (*q)->Step(); row && *row; row = (*q)->Step()) out.push_back({std::string((*q)->Text(0)), (*q)->Int(1)});
  return out;
}

// The screens' top lists on a long tail, as the query log gives them,
// whatever the window holds: a last day as busy as the rest, and a last
// day that holds only the first hour after the machine was off for a day,
// fewer names blocked in it than the dashboard lists (every blocked name
// kept then counts as much over everything as the last of the list).
TEST(StoreTallies, TheTopListsAgreeWithTheQueryLogWhateverTheWindowHolds) {
  struct Case {
    const char* name;
    Duration historyEndsAgo;
    bool lastHour;  // a few lookups and blocks in the last hour
  };
  const Case cases[] = {
      {"a busy last day", Duration(), false},
      {"a sparse last day", Hour * 26, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    const std::string path = dir.Path("brisel.db");
    auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
    const Time now = Time::Now();
    WriteTailOfSites(*s, now - tc.historyEndsAgo);
    for (int i = 0; tc.lastHour && i < 30; i++) {
      const Time t = now - Minute * 50 + Minute * i;
      s->Record(Ev(t, fmt::format("s{}.com", i % 5 * 40), "none"));
      if (i % 3 == 0) s->Record(Block(t, i % 2 ? "b0.tracker.test" : "b150.tracker.test", fmt::format("10.9.9.{}", i)));
    }
    s->Flush();
    auto tallied = testing::MustOpen({.Path = path, .ReadOnly = true});
    auto ref = Reference(path, dir.Path("ref.db"));
    ASSERT_TRUE(tallied && ref);
    for (Duration w : {Hour, Hour * 24, Hour * 30 + Minute * 7, Hour * 24 * 7}) {
      SCOPED_TRACE(fmt::format("window {} s", w.Seconds()));
      for (int n : {1, 3, 10, 25}) {
        SCOPED_TRACE(fmt::format("{} in the list", n));
        ExpectAgree([&] { return Show(tallied->TopBlockedDomains(bg, w, n)); },
                    [&] { return Show(BlockedInLog(path, w, n)); });
        ExpectAgree([&] { return Show(tallied->Sites(bg, w, n)); }, [&] { return Show(ref->Sites(bg, w, n)); });
      }
    }
    if (tc.lastHour) {
      EXPECT_EQ(Show(tallied->TopBlockedDomains(bg, Hour * 24, 10)), "b0.tracker.test=5 b150.tracker.test=5 ");
    }
  }
}

// The most blocked names of a window read from the most blocked over
// everything kept down, and stop as soon as no later name can enter: the
// lists of every length agree with the rows, ties and a name whose blocks
// lie mostly before the window included.
TEST(StoreTallies, TheMostBlockedOfALongTailAgreeWithTheRows) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db"), .Retention = Hour * 24 * 30});
  WriteLongTail(*s, Time::Now());
  ExpectSameReads(dir.Path("brisel.db"), dir.Path("ref.db"));
  auto top = testing::MustOpen({.Path = dir.Path("brisel.db"), .ReadOnly = true})->TopBlockedDomains(bg, Hour, 3);
  ASSERT_TRUE(top.has_value());
  ASSERT_EQ(top->size(), 3u);
  EXPECT_EQ(Show(*top), fmt::format("tie-a.test={0} tie-b.test={0} tie-c.test={0} ", (*top)[0].Count));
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
    // A batch stamped earlier than the rows written before it (a clock
    // that ran behind): the row cap, which goes by the order of writing,
    // then takes rows from ten minutes later than the oldest it leaves.
    bool late;
    // How long before now the first traffic ends; the second ends now.
    Duration ago;
  };
  const Case cases[] = {
      {"by age, within an hour", Hour * 40 + Minute * 17, 1'000'000, true, Hour * 3},
      {"by row cap", Hour * 24 * 30, 1'234, false, Hour * 80},
      {"by row cap, after a clock that ran behind", Hour * 24 * 30, 1'234, true, Hour * 80},
      {"by row cap, the late batch's rows too", Hour * 24 * 30, 40, true, Hour * 80},
      {"everything expired", Minute, 1'000'000, true, Hour * 3},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    // One prune deletes it all only given the time, which a busy machine
    // can take past the usual limit.
    auto s = testing::MustOpen(
        {.Path = dir.Path("brisel.db"), .Retention = tc.retention, .PruneTimeLimit = Hour, .MaxRows = tc.maxRows});
    WriteTraffic(*s, Time::Now() - tc.ago, tc.late);
    int64_t deleted = 0;
    ASSERT_TRUE(s->Prune(&deleted).has_value());
    EXPECT_GT(deleted, 0);
    ExpectSameReads(dir.Path("brisel.db"), dir.Path("ref.db"));
    // Writing on after the prune keeps them in step.
    WriteTraffic(*s, Time::Now(), tc.late);
    ExpectSameReads(dir.Path("brisel.db"), dir.Path("ref2.db"));
  }
}

// A prune cut short by its time limit, wherever it stops, leaves the
// tallies equal to the rows it left; the next start's prune finishes and
// they still are.
TEST(StoreTallies, AgreeWithTheRowsAfterAPruneCutShort) {
  const Duration limits[] = {Millisecond, Millisecond * 4, Millisecond * 15, Millisecond * 50};
  for (Duration limit : limits) {
    SCOPED_TRACE(fmt::format("a limit of {} us", limit.Nanoseconds() / 1000));
    TempDir dir;
    const std::string path = dir.Path("brisel.db");
    const Config cfg{.Path = path, .Retention = Hour * 24 * 30, .PruneTimeLimit = limit, .MaxRows = 1'234};
    {
      // The older days written last (a clock that was set back), so the row
      // cap takes the newer rows and recounts every ten minutes they were in.
      auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
      WriteTraffic(*s, Time::Now(), true);
      WriteTraffic(*s, Time::Now() - Hour * 80, true);
      ASSERT_TRUE(s->Close());
    }
    // The writer prunes once at its start, under the short limit, and the
    // store closes before its next tick.
    ASSERT_TRUE(testing::MustOpen(cfg)->Close());
    ExpectSameReads(path, dir.Path("ref.db"));
    auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30, .MaxRows = 1'234});
    // The start's prune has its usual limit, which a busy machine can
    // outlast: the writer goes on with it at its next ticks until the cap
    // holds, however long that takes.
    const auto rows = [&] { return Int(*Raw(path), "SELECT count(*) FROM queries"); };
    EXPECT_TRUE(testsupport::Eventually([&] { return rows() == 1'234; }, 280)) << rows() << " rows";
    ExpectSameReads(path, dir.Path("ref2.db"));
  }
}

// A prune of many rows goes in pieces, each its own transaction with the
// recount of what it deleted, and between them the writer goes on: at
// every step the tallies equal the rows, and a batch written between two
// pieces is kept in them.
TEST(StoreTallies, APruneGoesInPiecesEachEqualToTheRows) {
  TempDir dir;
  const std::string path = dir.Path("brisel.db");
  {
    auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
    for (int day = 0; day < 4; day++) WriteTraffic(*s, Time::Now() - Hour * 24 * (3 - day), day % 2 == 0);
    ASSERT_TRUE(s->Close());
  }
  // An hour for the prune: the checks between its pieces count in its time.
  const Config cfg =
      Config{.Path = path, .Retention = Hour * 24 * 30, .PruneTimeLimit = Hour, .MaxRows = 500}.withDefaults();
  auto c = Raw(path);
  ASSERT_TRUE(TalliesAttached(*c));
  int steps = 0;
  int64_t before = Int(*c, "SELECT count(*) FROM queries"), deleted = 0;
  const PruneSteps between{[&] {
                             steps++;
                             const int64_t now = Int(*c, "SELECT count(*) FROM queries");
                             EXPECT_LT(now, before) << "each piece deletes";
                             EXPECT_LE(before - now, kPruneChunk);
                             before = now;
                             if (steps <= 3) {
                               SCOPED_TRACE(fmt::format("after piece {}", steps));
                               ExpectSameReads(path, dir.Path(fmt::format("ref{}.db", steps)));
                             }
                             return true;
                           },
                           nullptr};
  ASSERT_TRUE(PruneWith(*c, cfg, true, between, &deleted).has_value());
  EXPECT_GE(steps, 2) << "a prune of " << deleted << " rows in one piece";
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM queries"), 500);
  ExpectSameReads(path, dir.Path("ref.db"));
}

// Moves the file's windows to where they belong at `at`, tick by tick as
// the writer does; false when they are not there after many ticks.
bool WindowsAt(const std::string& path, Time at) {
  auto c = Raw(path);
  for (int tick = 0; tick < 10'000; tick++) {
    auto there = WindowsInPlace(*c, at);
    if (!there) return false;
    if (*there) return true;
    if (!AdvanceWindows(*c, at)) return false;
  }
  return false;
}

// Every screen's list read while the kept windows start elsewhere than
// the window asked equals the rows': after a night off (the windows where
// the engine stopped), while the writer moves them at a ten-minute mark
// (ten minutes behind), after a clock set back (the windows a day ahead)
// and with none kept; and the writer's moves from there to now, a step
// at a time, keep them so.
TEST(StoreTallies, ReadsWhileTheWindowsLagEqualTheRows) {
  struct Case {
    const char* name;
    Duration endedAgo;  // the traffic's end before now
    Duration keptAt;    // where the windows are kept, from now
    bool none = false;  // none kept, as an older engine's stop left them
  };
  const Case cases[] = {
      {"after twenty hours off", Hour * 20, -Hour * 20},
      {"after three days off", Hour * 72, -Hour * 72},
      {"the writer's move at a ten-minute mark", Duration(), -Minute * 10},
      {"a clock set back a day", Duration(), Hour * 24},
      {"none kept", Duration(), Duration(), true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    const std::string path = dir.Path("brisel.db");
    {
      auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
      WriteTailOfSites(*s, Time::Now() - tc.endedAgo);
      WriteLongTail(*s, Time::Now() - tc.endedAgo);
      // A week of 800 sites about as busy as each other.
      const Time end = Time::Now() - tc.endedAgo;
      for (int i = 0; i < 20'000; i++) {
        const Time t = end - Hour * 24 * 7 + Hour * 24 * 7 * i / 20'000;
        const std::string name = fmt::format("n{}.example", i * 7919 % 800);
        s->Record(i % 4 == 0 ? Block(t, name, fmt::format("10.1.{}.{}", i / 250 % 250, i % 250)) : Ev(t, name, "none"));
        if (i % 2'000 == 1'999) s->Flush();
      }
      ASSERT_TRUE(s->Close());
    }
    ASSERT_TRUE(WindowsAt(path, Time::Now() + tc.keptAt));
    if (tc.none) {
      ASSERT_TRUE(Raw(path)->Exec("DELETE FROM window_sums; DELETE FROM window_ranges").has_value());
    }
    ExpectSameReads(path, dir.Path("lagging.db"));
    ASSERT_TRUE(WindowsAt(path, Time::Now()));
    ExpectSameReads(path, dir.Path("moved.db"));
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

// A reader kept open, as the interface keeps one, reads through the
// tallies from its next read once the engine has built them, and reads the
// rows again once they are marked unbuilt for a build anew. The tallies
// are given 1,000 lookups the rows do not hold, so the road a read took
// shows in its count.
TEST(StoreTallies, AKeptReaderFollowsTheTalliesAsTheyComeAndGo) {
  struct Case {
    const char* name;
    // Leaves the file as the reader finds it when it opens.
    std::function<void(const std::string& path)> before;
  };
  const Case cases[] = {
      {"no tallies' file yet", WithoutTallies},
      {"a tallies' file not built yet",
       [](const std::string& path) {
         ASSERT_TRUE(Raw(path)->Exec("DELETE FROM tallies.meta WHERE key = 'tallies'").has_value());
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    const std::string path = dir.Path("brisel.db");
    {
      auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
      WriteTraffic(*s, Time::Now());
    }
    tc.before(path);
    auto kept = testing::MustOpen({.Path = path, .ReadOnly = true});
    auto rows = [&] {
      auto w = kept->Window(bg, Hour * 24);
      EXPECT_TRUE(w.has_value()) << w.error().Message();
      return w ? w->Rows : -1;
    };
    const int64_t fromRows = rows();
    ASSERT_GT(fromRows, 0);
    ASSERT_FALSE(Show(kept->Sites(bg, Hour * 24, 0)).empty());
    // The engine starts and builds them.
    auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
    ExpectSameReads(path, dir.Path("ref.db"));
    ASSERT_TRUE(Raw(path)->Exec("UPDATE tallies.hour_counts SET total = total + 1000 WHERE hour = "
                                "(SELECT max(hour) FROM tallies.hour_counts)").has_value());
    EXPECT_EQ(rows(), fromRows + 1000) << "read through the tallies";
    // Marked unbuilt, as a build anew begins.
    ASSERT_TRUE(Raw(path)->Exec("DELETE FROM tallies.meta WHERE key = 'tallies'").has_value());
    EXPECT_EQ(rows(), fromRows) << "read from the rows";
  }
}

TEST(StoreTallies, AnExistingDatabaseGainsThemOnce) {
  TempDir dir;
  const std::string path = dir.Path("brisel.db");
  {
    auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
    WriteTraffic(*s, Time::Now());
  }
  WithoutTallies(path);
  // A reader before the engine migrates reads as before.
  EXPECT_EQ(Show(testing::MustOpen({.Path = path, .ReadOnly = true})->Sites(bg, Hour * 24, 0)).empty(), false);
  auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
  ASSERT_TRUE(s);
  EXPECT_EQ(Int(*Raw(path), "SELECT count(*) FROM tallies.meta WHERE key = 'tallies'"), 1);
  ExpectSameReads(path, dir.Path("ref.db"));
  // Writes after the migration keep them in step.
  WriteTraffic(*s, Time::Now());
  ExpectSameReads(path, dir.Path("ref2.db"));
}

// The tallies as an engine kept them inside the database itself, before
// they had a file of their own: the same tables in the database, without
// each name's newest hour beside its totals.
constexpr const char* kOwnTallies = R"sql(
CREATE TABLE main.hour_counts (hour INTEGER PRIMARY KEY, total INTEGER NOT NULL DEFAULT 0,
  blocked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE main.list_hours (hour INTEGER NOT NULL, list_id INTEGER NOT NULL, list TEXT NOT NULL,
  count INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (hour, list_id, list)) WITHOUT ROWID;
CREATE TABLE main.tally_hours (kind INTEGER NOT NULL, name TEXT NOT NULL, hour INTEGER NOT NULL,
  a INTEGER NOT NULL, b INTEGER NOT NULL, am INTEGER NOT NULL, bm INTEGER NOT NULL,
  before_a INTEGER NOT NULL, before_b INTEGER NOT NULL, before_am INTEGER NOT NULL, before_bm INTEGER NOT NULL,
  PRIMARY KEY (kind, name, hour)) WITHOUT ROWID;
CREATE INDEX main.tally_hours_hour ON tally_hours (hour);
CREATE TABLE main.tally_totals (kind INTEGER NOT NULL, name TEXT NOT NULL, a INTEGER NOT NULL,
  b INTEGER NOT NULL, am INTEGER NOT NULL, bm INTEGER NOT NULL, PRIMARY KEY (kind, name)) WITHOUT ROWID;
INSERT INTO main.hour_counts SELECT hour, total, blocked FROM tallies.hour_counts;
INSERT INTO main.list_hours SELECT hour, list_id, list, count FROM tallies.list_hours;
INSERT INTO main.tally_hours SELECT * FROM tallies.tally_hours;
INSERT INTO main.tally_totals SELECT kind, name, a, b, am, bm FROM tallies.tally_totals;
INSERT INTO main.meta (key, value) VALUES ('tallies', '1');
DELETE FROM main.meta WHERE key = 'tallies_mark';
)sql";

// A database whose tallies an older engine kept inside it moves them into
// their own file at the first start, once, and reads exactly as the rows
// do; so does a reader of it before that start.
TEST(StoreTallies, TalliesKeptInsideTheDatabaseMoveToTheirOwnFileOnce) {
  TempDir dir;
  const std::string path = dir.Path("brisel.db");
  {
    auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
    WriteTraffic(*s, Time::Now());
  }
  ASSERT_TRUE(Raw(path)->Exec(kOwnTallies).has_value());
  // A little that only the older tallies hold: the move copies them rather
  // than building them again from the rows.
  ASSERT_TRUE(Raw(path)->Exec("UPDATE main.hour_counts SET total = total + 1000 WHERE hour = "
                              "(SELECT min(hour) FROM main.hour_counts)").has_value());
  const int64_t moved = Int(*Raw(path), "SELECT sum(total) FROM main.hour_counts");
  RemoveTallies(path);
  {
    auto before = testing::MustOpen({.Path = path, .ReadOnly = true});
    EXPECT_FALSE(Show(before->Sites(bg, Hour * 24, 0)).empty());
  }
  auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
  ASSERT_TRUE(s);
  auto c = Raw(path);
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM main.sqlite_master WHERE name IN "
                    "('hour_counts', 'list_hours', 'tally_hours', 'tally_totals')"), 0);
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM main.meta WHERE key = 'tallies'"), 0);
  EXPECT_EQ(Int(*c, "SELECT sum(total) FROM tallies.hour_counts"), moved);
  ASSERT_TRUE(c->Exec("UPDATE tallies.hour_counts SET total = total - 1000 WHERE hour = "
                      "(SELECT min(hour) FROM tallies.hour_counts)").has_value());
  c.reset();
  ExpectSameReads(path, dir.Path("ref.db"));
  WriteTraffic(*s, Time::Now());
  ExpectSameReads(path, dir.Path("ref2.db"));
  // The next start finds nothing to move, and builds nothing.
  ASSERT_TRUE(s->Close().has_value());
  ASSERT_TRUE(Raw(path)->Exec("UPDATE tallies.hour_counts SET total = total + 7 WHERE hour = "
                              "(SELECT min(hour) FROM tallies.hour_counts)").has_value());
  const int64_t kept = Int(*Raw(path), "SELECT sum(total) FROM tallies.hour_counts");
  s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
  EXPECT_EQ(Int(*Raw(path), "SELECT sum(total) FROM tallies.hour_counts"), kept);
}

// The tallies' file is built again from the rows whenever it cannot be
// trusted to hold what the rows hold: a crash between the two files'
// commits, a damaged file, or a database begun afresh beside an old file.
// Until the engine's next start builds it, every reader reads the rows.
TEST(StoreTallies, AFileOutOfStepWithTheRowsIsBuiltAgain) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> upset;
  };
  const Case cases[] = {
      {"a batch only the tallies saw",
       [](const std::string& path) {
         ASSERT_TRUE(Raw(path)->Exec("UPDATE tallies.hour_counts SET total = total + 50; "
                                     "UPDATE tallies.meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'mark'")
                         .has_value());
       }},
      {"a batch only the rows saw",
       [](const std::string& path) {
         ASSERT_TRUE(Raw(path)->Exec("UPDATE tallies.hour_counts SET total = total - 1; "
                                     "UPDATE main.meta SET value = CAST(value AS INTEGER) + 1 "
                                     "WHERE key = 'tallies_mark'")
                         .has_value());
       }},
      {"a damaged file",
       [](const std::string& path) {
         RemoveTallies(path);
         std::FILE* f = std::fopen(TalliesPath(path).c_str(), "wb");
         ASSERT_NE(f, nullptr);
         for (int i = 0; i < 4096; i++) std::fputc("not a database "[i % 15], f);
         std::fclose(f);
       }},
      {"a database begun afresh",
       [](const std::string& path) {
         const std::string old = path + ".old-tallies";
         std::filesystem::rename(TalliesPath(path), old);
         for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
         { auto fresh = testing::MustOpen({.Path = path}); }
         RemoveTallies(path);
         std::filesystem::rename(old, TalliesPath(path));
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    const std::string path = dir.Path("brisel.db");
    {
      auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
      WriteTraffic(*s, Time::Now());
    }
    tc.upset(path);
    {
      // Until then, a reader (the window, with the engine stopped) reads
      // the rows.
      SCOPED_TRACE("read before the next start");
      ExpectSameReads(path, dir.Path("ref-before.db"));
    }
    auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
    ASSERT_TRUE(s);
    EXPECT_EQ(Int(*Raw(path), "SELECT count(*) FROM tallies.meta WHERE key = 'tallies'"), 1);
    ExpectSameReads(path, dir.Path("ref.db"));
  }
}

// A tallies file an older engine left without one of the indexes reads
// the same without it, and the engine's next start gives it the index,
// once; the reads then go through it as the rows do: the index by time in
// place of the index by hour alone (the sites' first rows of the window
// walked in time order, the sites met late looked up one by one), the
// index of the sites by minutes (the most active walked the same way), and
// the index of the blocked names by count (the top list walked from the most
// blocked down until no later name can enter it).
TEST(StoreTallies, AFileWithTheOlderIndexGetsTheNewOneOnce) {
  struct Case {
    const char* name;
    std::function<void(Store&)> write;
    const char* older;     // makes the file as the older engine left it
    const char* oldIndex;  // the index it has in the new one's place, if any
    const char* newIndex;
  };
  const Case cases[] = {
      {"the index by time", [](Store& s) { WriteTraffic(s, Time::Now()); },
       "DROP INDEX tallies.tally_hours_window; CREATE INDEX tallies.tally_hours_hour ON tally_hours (hour)",
       "tally_hours_hour", "tally_hours_window"},
      {"the blocked names by count", [](Store& s) { WriteLongTail(s, Time::Now()); },
       "DROP INDEX tallies.tally_totals_count", "", "tally_totals_count"},
      {"the sites by minutes", [](Store& s) { WriteTailOfSites(s, Time::Now()); },
       "DROP INDEX tallies.tally_totals_minutes", "", "tally_totals_minutes"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    const std::string path = dir.Path("brisel.db");
    {
      auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
      tc.write(*s);
    }
    ASSERT_TRUE(Raw(path)->Exec(tc.older).has_value());
    ExpectSameReads(path, dir.Path("ref.db"));
    const auto indexes = [&] {
      const std::string count = "SELECT count(*) FROM tallies.sqlite_master WHERE name = ";
      return Int(*Raw(path), count + "'" + tc.oldIndex + "'") * 10 + Int(*Raw(path), count + "'" + tc.newIndex + "'");
    };
    EXPECT_EQ(indexes(), *tc.oldIndex ? 10 : 0);
    auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
    ASSERT_TRUE(s);
    EXPECT_EQ(indexes(), 1);
    ExpectSameReads(path, dir.Path("ref2.db"));
    tc.write(*s);
    ExpectSameReads(path, dir.Path("ref3.db"));
  }
}

// The first start on a file an older engine left builds the tallies (or
// moves those it kept inside the database into their own file) and sums
// their windows in the same commit: a reader that looks at any moment
// finds no tallies, or tallies with every window, never tallies without
// the windows a stop between the two would leave them without.
TEST(StoreTallies, AreBuiltWithTheirWindows) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> older;  // the file as an older engine left it
  };
  const Case cases[] = {
      {"without tallies", [](const std::string& path) { WithoutTallies(path); }},
      {"with tallies inside the database",
       [](const std::string& path) {
         ASSERT_TRUE(Raw(path)->Exec(kOwnTallies).has_value());
         RemoveTallies(path);
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    const std::string path = dir.Path("brisel.db");
    {
      auto s = testing::MustOpen({.Path = path, .Retention = Hour * 24 * 30});
      for (Duration ago : {Hour * 48, Hour * 3, Duration()}) WriteTailOfSites(*s, Time::Now() - ago);
      ASSERT_TRUE(s->Close());
    }
    tc.older(path);
    auto s = Store::Open({.Path = path, .Retention = Hour * 24 * 30});
    ASSERT_TRUE(s.has_value());
    // Looks as often as it can until the tallies are there.
    int64_t windows = -1;
    for (int look = 0; look < 1'000'000 && windows < 0; look++) {
      auto c = Raw(path);
      if (TalliesAttached(*c) && HasTallies(*c)) windows = Int(*c, "SELECT count(*) FROM window_ranges");
    }
    EXPECT_EQ(windows, 6);
    ASSERT_TRUE((*s)->Close());
    ExpectSameReads(path, dir.Path("ref.db"));
  }
}

}  // namespace
}  // namespace brisel::store
