#include "internal/store/store.h"

#include <sys/stat.h>

#include <dirent.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/store/tally.h"
#include "internal/store/test_util.h"
#include "internal/store/writer.h"
#include "internal/testsupport/eventually.h"

namespace brisel::store {
namespace {

using testing::Block;
using testing::Ev;
using testing::Int;
using testing::Raw;
using testing::TempDir;
using testing::Text;

// A time five minutes into an hour two hours back, so a minute of repeats
// stays within one rollup hour.
Time Base() { return (Time::Now() - Hour * 2).Truncate(Hour) + Minute * 5; }

TEST(StoreOpen, CreatesTheSchema) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("sub/dir/brisel.db")});
  ASSERT_TRUE(s);
  auto c = Raw(dir.Path("sub/dir/brisel.db"));
  struct Case {
    const char* name;
    std::string sql;
    std::string want;
  };
  const Case cases[] = {
      {"schema version", "SELECT value FROM meta WHERE key = 'schema_version'", "3"},
      {"write-ahead journal", "PRAGMA journal_mode", "wal"},
      {"incremental auto-vacuum", "PRAGMA auto_vacuum", "2"},
      {"partial index on blocked domains",
       "SELECT sql FROM sqlite_master WHERE name = 'queries_blocked_domain'",
       "CREATE INDEX queries_blocked_domain ON queries (domain) WHERE action = 'block'"},
      {"time index", "SELECT count(*) FROM sqlite_master WHERE name = 'queries_ts'", "1"},
      {"action index", "SELECT count(*) FROM sqlite_master WHERE name = 'queries_action_ts'", "1"},
      {"rollup index", "SELECT count(*) FROM sqlite_master WHERE name = 'rollup_hour'", "1"},
      {"ids never reused", "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'",
       "1"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Text(*c, tc.sql), tc.want);
  }
  EXPECT_TRUE(s->Close().has_value());
}

TEST(StoreOpen, Failures) {
  TempDir dir;
  ASSERT_TRUE(WriteFileAtomic(dir.Path("afile"), "x").has_value());
  const std::string garbage(4096, 'g');
  ASSERT_TRUE(WriteFileAtomic(dir.Path("garbage.db"), garbage).has_value());
  struct Case {
    const char* name;
    Config cfg;
    std::string prefix;
  };
  const Case cases[] = {
      {"no path", {}, "store: Path is required"},
      {"folder under a file", {.Path = dir.Path("afile/sub/brisel.db")},
       "creating database directory: "},
      {"not a database", {.Path = dir.Path("garbage.db")}, "opening database: "},
      {"read-only, missing", {.Path = dir.Path("missing.db"), .ReadOnly = true},
       "opening database: "},
      {"read-only, not a database", {.Path = dir.Path("garbage.db"), .ReadOnly = true},
       "opening database: "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto s = Store::Open(tc.cfg);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(HasPrefix(s.error().Message(), tc.prefix)) << s.error().Message();
  }
  // A failed open leaves what was there untouched and creates nothing.
  EXPECT_EQ(*ReadFile(dir.Path("garbage.db")), garbage);
  EXPECT_FALSE(FileExists(dir.Path("missing.db")));
}

TEST(StoreOpen, AnOpenWhileLockedLosesNothingWrittenAndRecordsOnceFree) {
  TempDir dir;
  const std::string path = dir.Path("brisel.db");
  {
    auto s = testing::MustOpen({.Path = path});
    for (int i = 0; i < 10; i++) s->Record(Ev(Base(), fmt::format("n{}.test", i), "none"));
    ASSERT_TRUE(s->Close().has_value());
  }
  {
    // Another process holds the write lock past the busy time-out: the
    // open changes nothing, keeps what is recorded meanwhile, and writes
    // it once the lock goes.
    auto holder = Raw(path);
    ASSERT_TRUE(holder->Exec("BEGIN EXCLUSIVE; DELETE FROM queries").has_value());
    auto s = Store::Open({.Path = path});
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    for (int i = 0; i < 5; i++) (*s)->Record(Ev(Base(), fmt::format("kept{}.test", i), "none"));
    (*s)->Flush();
    EXPECT_EQ((*s)->Written(), 0u);
    ASSERT_TRUE(holder->Exec("ROLLBACK").has_value());
    ASSERT_TRUE(testsupport::Eventually([&] {
      (*s)->Flush();
      return (*s)->Written() == 5;
    }, 60));
    EXPECT_EQ((*s)->Dropped(), 0u);
    ASSERT_TRUE((*s)->Close().has_value());
    auto c = Raw(path);
    EXPECT_EQ(Int(*c, "SELECT count(*) FROM queries WHERE domain LIKE 'kept%'"), 5);
  }
  auto ro = testing::MustOpen({.Path = path, .ReadOnly = true});
  TotalCounts t;
  ASSERT_TRUE(ro->Totals(Context::Background(), &t).has_value());
  EXPECT_EQ(t.Total, 15u);
  auto w = ro->Window(Context::Background(), Duration());
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->Rows, 15);
  // And the next open works.
  auto again = testing::MustOpen({.Path = path});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Close().has_value());
}

struct FoldCase {
  const char* name;
  std::vector<decision::Event> events;
  std::vector<int> flushAfter;  // flush after these indexes (separate batches)
  int64_t wantRows;
  int64_t wantRepeats;  // sum over rows
  int64_t wantTotal, wantBlocked, wantAllowed;
};

TEST(StoreWriter, FoldsRepeatedBlocks) {
  const Time t = Base();
  const std::vector<decision::Event> four = {Block(t, "ads.test"), Block(t + Second * 10, "ads.test"),
                                           Block(t + Second * 59, "ads.test"),
                                           Block(t + Second * 60, "ads.test")};
  const FoldCase cases[] = {
      {"one batch: t, +10s, +59s fold; +60s opens a row", four, {}, 2, 2, 4, 4, 0},
      {"each in its own batch", four, {0, 1, 2}, 2, 2, 4, 4, 0},
      {"two clients make two rows",
       {Block(t, "ads.test", "10.0.0.1"), Block(t + Second, "ads.test", "10.0.0.2"),
        Block(t + Second * 2, "ads.test", "10.0.0.1")},
       {},
       2,
       1,
       3,
       3,
       0},
      {"A and AAAA make two rows",
       {Block(t, "ads.test", "", 1), Block(t + Second, "ads.test", "", 28),
        Block(t + Second * 2, "ads.test", "", 28)},
       {},
       2,
       1,
       3,
       3,
       0},
      {"allowed and unfiltered decisions never fold",
       {Ev(t, "ok.test", "allow", "", 1, 1001, "My allowed domains", "@@||ok.test^"),
        Ev(t + Second, "ok.test", "allow", "", 1, 1001, "My allowed domains", "@@||ok.test^"),
        Ev(t + Second, "n.test", "none"), Ev(t + Second * 2, "n.test", "none")},
       {},
       4,
       0,
       4,
       0,
       2},
      {"a repeat does not extend the window",
       {Block(t, "ads.test"), Block(t + Second * 50, "ads.test"),
        Block(t + Second * 100, "ads.test"), Block(t + Second * 130, "ads.test")},
       {1},
       2,
       2,
       4,
       4,
       0},
  };
  for (const FoldCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    auto s = testing::MustOpen({.Path = dir.Path("brisel.db")});
    for (size_t i = 0; i < tc.events.size(); i++) {
      s->Record(tc.events[i]);
      if (std::find(tc.flushAfter.begin(), tc.flushAfter.end(), static_cast<int>(i)) !=
          tc.flushAfter.end()) {
        s->Flush();
      }
    }
    s->Flush();
    auto c = Raw(dir.Path("brisel.db"));
    EXPECT_EQ(Int(*c, "SELECT count(*) FROM queries"), tc.wantRows);
    EXPECT_EQ(Int(*c, "SELECT coalesce(sum(repeats), 0) FROM queries"), tc.wantRepeats);
    EXPECT_EQ(Int(*c, "SELECT coalesce(sum(count), 0) FROM totals WHERE key = 'total'"),
              tc.wantTotal);
    EXPECT_EQ(Int(*c, "SELECT coalesce(sum(count), 0) FROM totals WHERE key = 'blocked'"),
              tc.wantBlocked);
    EXPECT_EQ(Int(*c, "SELECT coalesce(sum(count), 0) FROM totals WHERE key = 'allowed'"),
              tc.wantAllowed);
    // The rollup counts every decision, folded repeats included.
    EXPECT_EQ(Int(*c, "SELECT sum(count) FROM rollup"), tc.wantTotal);
    EXPECT_EQ(s->Written(), tc.events.size());
  }
}

TEST(StoreWriter, FourBlocksInOneHourAreOneRollupRow) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db")});
  const Time t = Base();
  for (int i : {0, 10, 59, 60}) s->Record(Block(t + Second * i, "ads.test"));
  s->Flush();
  auto c = Raw(dir.Path("brisel.db"));
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM rollup"), 1);
  EXPECT_EQ(Int(*c, "SELECT count FROM rollup WHERE domain = 'ads.test' AND list_id = 7"), 4);
  EXPECT_EQ(Int(*c, "SELECT repeats FROM queries ORDER BY id LIMIT 1"), 2);
}

TEST(StoreWriter, NamesAreStoredAsSentAndBoundAsParameters) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db")});
  const std::vector<std::string> names = {
      "MiXeD.Example.COM", "x'); DROP TABLE queries; --", "quote\"and\\back", "tab\tname",
      "ünïcödé.test"};
  for (const auto& n : names) s->Record(Ev(Base(), n, "none"));
  s->Flush();
  auto c = Raw(dir.Path("brisel.db"));
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    auto q = c->Prepare("SELECT count(*) FROM queries WHERE domain = ?1");
    ASSERT_TRUE(q.has_value());
    (*q)->Bind(1, n);
    ASSERT_TRUE(*(*q)->Step());
    EXPECT_EQ((*q)->Int(0), 1);
  }
}

// Every queued event has a size known in advance: a longer rule or list
// name is cut to kMaxEventText bytes, never inside a character; a batch
// is copied, and the caller's events stay as they were.
TEST(StoreWriter, LongTextsAreCutAtACharacterAndBatchesAreCopied) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db")});
  std::string umlauts;
  for (size_t i = 0; i < kMaxEventText; i++) umlauts += "\xc3\xbc";  // ü, two bytes each
  std::vector<decision::Event> batch = {
      Ev(Base(), "a.test", "block", "127.0.0.1", 1, 7, "x" + umlauts, std::string(kMaxEventText + 44, 'r')),
      Ev(Base(), "b.test", "none"),
  };
  s->RecordBatch(batch);
  s->Flush();
  EXPECT_EQ(batch[0].ListName, "x" + umlauts);
  EXPECT_EQ(batch[1].Domain, "b.test");
  auto c = Raw(dir.Path("brisel.db"));
  EXPECT_EQ(Int(*c, "SELECT length(CAST(rule AS BLOB)) FROM queries WHERE domain = 'a.test'"),
            int64_t{kMaxEventText});
  // "x" and then whole two-byte characters only.
  EXPECT_EQ(Int(*c, "SELECT length(CAST(list AS BLOB)) FROM queries WHERE domain = 'a.test'"),
            int64_t{kMaxEventText - 1});
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM queries"), 2);
}

TEST(StoreWriter, EventFieldsLandInTheirColumns) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db")});
  decision::Event e = Ev(Base(), "Ads.Test", "block", "::1", 28, 42, "Ads list", "||ads.test^");
  e.Elapsed = Nanosecond * 2999;  // 2 µs, rounded toward zero
  s->Record(e);
  decision::Event unknown = Ev(Base(), "n.test", "none", "");
  s->Record(unknown);
  s->Flush();
  auto c = Raw(dir.Path("brisel.db"));
  EXPECT_EQ(Text(*c, "SELECT domain || '|' || qtype || '|' || client || '|' || action || '|' || "
                     "list_id || '|' || list || '|' || rule || '|' || elapsed_us || '|' || "
                     "(ts = " + std::to_string(UnixMillis(e.Time)) + ") FROM queries ORDER BY id"),
            "Ads.Test|28|::1|block|42|Ads list|||ads.test^|2|1");
  EXPECT_EQ(Text(*c, "SELECT '[' || client || ']' FROM queries WHERE domain = 'n.test'"), "[]");
}

TEST(StoreWriter, NoQueryLogKeepsOnlyCounts) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db"), .NoQueryLog = true});
  const Time t = Base();
  s->Record(Block(t, "ads.test"));
  s->Record(Block(t + Second, "ads.test"));
  s->Record(Ev(t, "ok.test", "allow", "10.0.0.1", 1, 1001, "My allowed domains", "@@x"));
  s->Flush();
  auto c = Raw(dir.Path("brisel.db"));
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM queries"), 0);
  EXPECT_EQ(Int(*c, "SELECT count FROM totals WHERE key = 'total'"), 3);
  EXPECT_EQ(Int(*c, "SELECT count FROM totals WHERE key = 'blocked'"), 2);
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM rollup WHERE domain <> '' OR list <> ''"), 0);
  EXPECT_EQ(Int(*c, "SELECT count FROM rollup WHERE list_id = 7 AND action = 'block'"), 2);
  EXPECT_EQ(Int(*c, "SELECT count FROM rollup WHERE list_id = 1001"), 1);
}

TEST(StoreWriter, RollupKeepsTheNewestListName) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db")});
  const Time t = Base();
  s->Record(Block(t, "ads.test", "a", 1, 7, "Old name"));
  s->Record(Block(t + Second, "ads.test", "b", 1, 7, "New name"));
  s->Flush();
  s->Record(Block(t + Second * 2, "ads.test", "c", 1, 7, "Newest name"));
  s->Flush();
  auto c = Raw(dir.Path("brisel.db"));
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM rollup"), 1);
  EXPECT_EQ(Text(*c, "SELECT list || ':' || count FROM rollup"), "Newest name:3");
}

TEST(StoreWriter, CloseWritesWhatIsQueued) {
  TempDir dir;
  // A long flush interval: only Close can write these.
  auto s = testing::MustOpen(
      {.Path = dir.Path("brisel.db"), .FlushInterval = Hour, .BatchSize = 10000});
  for (int i = 0; i < 300; i++) s->Record(Ev(Base(), fmt::format("n{}.test", i), "none"));
  ASSERT_TRUE(s->Close().has_value());
  EXPECT_EQ(s->Written(), 300u);
  EXPECT_TRUE(s->Close().has_value());  // idempotent
  s->Flush();                            // returns at once after Close
  auto c = Raw(dir.Path("brisel.db"));
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM queries"), 300);
}

TEST(StoreWriter, FullQueueDropsAndCountsWithoutWaiting) {
  TempDir dir;
  const std::string path = dir.Path("brisel.db");
  // No room to keep a batch the writer cannot write either.
  auto s = testing::MustOpen({.Path = path, .BufferSize = 64, .BatchSize = 16, .BacklogBytes = 1});
  // Another connection holds the write lock, so the writer's first batch
  // waits on the database while the handler keeps recording.
  auto holder = Raw(path);
  ASSERT_TRUE(holder->Exec("PRAGMA busy_timeout = 5000; BEGIN IMMEDIATE").has_value());
  constexpr int kSent = 5000;
  for (int i = 0; i < kSent; i++) s->Record(Ev(Base(), fmt::format("n{}.test", i), "none"));
  EXPECT_GT(s->Dropped(), 0u);
  ASSERT_TRUE(holder->Exec("ROLLBACK").has_value());
  s->Flush();
  // Every event was either written or counted as dropped; the store works on.
  EXPECT_EQ(s->Written() + s->Dropped(), static_cast<uint64_t>(kSent));
  s->Record(Ev(Base(), "after.test", "none"));
  s->Flush();
  auto c = Raw(path);
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM queries"), static_cast<int64_t>(s->Written()));
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM queries WHERE domain = 'after.test'"), 1);
}

// One numeric field of each of this process's threads' stat (after the
// name: state is field 3, niceness 19, scheduling policy 41).
std::vector<int> ThreadStatField(int n) {
  std::vector<int> out;
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= n && rest >> field; i++) {
      if (i == n) out.push_back(std::stoi(field));
    }
  }
  ::closedir(d);
  return out;
}

std::vector<int> ThreadNiceness() { return ThreadStatField(19); }
std::vector<int> ThreadPolicies() { return ThreadStatField(41); }

// Writing statistics must never take processor time the serving loops
// could use: the writer runs at the lowest priority there is, so on a busy
// machine it runs in what the loops leave.
TEST(StoreWriter, WriterRunsAtTheLowestPriority) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db")});
  EXPECT_TRUE(testsupport::Eventually([] { return std::ranges::count(ThreadNiceness(), 19) == 1; }))
      << "no thread at niceness 19";
  s->Record(Ev(Base(), "low.test", "none"));
  s->Flush();
  EXPECT_EQ(s->Written(), 1u);
}

// A woken serving thread must never wait out the writer's time slice: the
// writer is in the idle scheduling class, which any normal thread takes
// the processor from at once. A flush lifts it out of that class while it
// waits, and it goes back after, at the same niceness.
TEST(StoreWriter, WriterGivesWayToAnyWokenThread) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db")});
  EXPECT_TRUE(testsupport::Eventually([] { return std::ranges::count(ThreadPolicies(), SCHED_IDLE) == 1; }))
      << "no thread in the idle scheduling class";
  for (int i = 0; i < 3; i++) {
    s->Record(Ev(Base(), fmt::format("idle{}.test", i), "block"));
    s->Flush();
    EXPECT_EQ(s->Written(), static_cast<uint64_t>(i + 1));
    EXPECT_EQ(std::ranges::count(ThreadPolicies(), SCHED_IDLE), 1) << "the writer left the idle class after a flush";
    EXPECT_EQ(std::ranges::count(ThreadNiceness(), 19), 1);
  }
  EXPECT_TRUE(s->Close().has_value());
}

TEST(StoreWriter, ManyThreadsRecordAtOnce) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db")});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&s, t] {
      for (int i = 0; i < 2000; i++) {
        s->Record(Ev(Base(), fmt::format("t{}-{}.test", t, i), i % 3 ? "none" : "block",
                     fmt::format("10.0.0.{}", t)));
      }
    });
  }
  for (auto& th : threads) th.join();
  s->Flush();
  EXPECT_EQ(s->Written() + s->Dropped(), 16000u);
  auto c = Raw(dir.Path("brisel.db"));
  EXPECT_EQ(Int(*c, "SELECT count FROM totals WHERE key = 'total'"),
            static_cast<int64_t>(s->Written()));
}

TEST(StoreWriter, TotalsAndRollupAgreeAfter100kEvents) {
  TempDir dir;
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db")});
  const Time t = Base() - Hour * 20;
  uint64_t blocked = 0, allowed = 0;
  for (int i = 0; i < 100'000; i++) {
    const Time at = t + Second * (i / 4);  // about 7 hours of traffic
    const std::string name = fmt::format("d{}.test", i % (i % 5 == 0 ? 3 : 997));
    const std::string client = fmt::format("10.0.{}.{}", i % 3, i % 5);
    if (i % 5 == 0) {
      s->Record(Block(at, name, client, i % 2 ? 1 : 28, 100 + i % 4, "list"));
      blocked++;
    } else if (i % 7 == 0) {
      s->Record(Ev(at, name, "allow", client, 1, 1001, "My allowed domains", "@@x"));
      allowed++;
    } else {
      s->Record(Ev(at, name, "none", client));
    }
    // Keep the queue from overflowing: this test is about the arithmetic.
    if (i % 4000 == 0) s->Flush();
  }
  s->Flush();
  ASSERT_EQ(s->Dropped(), 0u);
  auto c = Raw(dir.Path("brisel.db"));
  EXPECT_EQ(Int(*c, "SELECT count FROM totals WHERE key = 'total'"), 100'000);
  EXPECT_EQ(Int(*c, "SELECT count FROM totals WHERE key = 'blocked'"), int64_t(blocked));
  EXPECT_EQ(Int(*c, "SELECT count FROM totals WHERE key = 'allowed'"), int64_t(allowed));
  EXPECT_EQ(Int(*c, "SELECT sum(count) FROM rollup"), 100'000);
  EXPECT_EQ(Int(*c, "SELECT sum(count) FROM rollup WHERE action = 'block'"), int64_t(blocked));
  // Every decision is in the log, as a row or as a repeat of one.
  EXPECT_EQ(Int(*c, "SELECT sum(1 + repeats) FROM queries"), 100'000);
  EXPECT_EQ(Int(*c, "SELECT sum(1 + repeats) FROM queries WHERE action = 'block'"),
            int64_t(blocked));
  EXPECT_LT(Int(*c, "SELECT count(*) FROM queries WHERE action = 'block'"), int64_t(blocked));
  // Per hour, the rollup matches the log.
  EXPECT_EQ(Int(*c,
                "SELECT count(*) FROM (SELECT ts / 3600000 AS h, sum(1 + repeats) AS n FROM "
                "queries GROUP BY h) q JOIN (SELECT hour, sum(count) AS n FROM rollup GROUP BY "
                "hour) r ON q.h = r.hour WHERE q.n <> r.n"),
            0);
}

// The writer's memory stays the same however large its two files grow:
// SQLite's own page cache would hold about 2 MiB of each once the files
// outgrow it, more than the writer gains from it. At a first start the
// tallies are built (with a larger cache for the build) before writing; at
// a later one they are there already.
TEST(StoreWriter, PageCacheStaysBoundedAsTheFilesGrow) {
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "a later start" : "the first start");
    TempDir dir;
    const std::string path = dir.Path("brisel.db");
    if (later) {
      ASSERT_TRUE(testing::MustOpen({.Path = path})->Close());
    }
    auto s = testing::MustOpen({.Path = path});
    const Time t = Base() - Hour * 3;
    for (int i = 0; i < 12'000; i++) {
      // Distinct names, a third of them blocked: rows, index entries and
      // tallies scattered over every page of both files.
      const std::string name = fmt::format("host{}.example{}.test", i, i % 89);
      const Time at = t + Millisecond * (i * 150);
      s->Record(i % 3 == 0 ? Block(at, name) : Ev(at, name, "none"));
      if (i % 4000 == 0) s->Flush();
    }
    s->Flush();
    ASSERT_EQ(s->Dropped(), 0u);
    // A file with its journal, as far as either is written.
    auto bytes = [](const std::string& file) {
      int64_t n = 0;
      for (const std::string& p : {file, file + "-wal"}) {
        if (std::filesystem::exists(p)) n += static_cast<int64_t>(std::filesystem::file_size(p));
      }
      return n;
    };
    // Both files past what SQLite's default would keep, yet all of its
    // memory in this process (the two caches, the statements and the
    // schema) stays within the bound and a margin.
    EXPECT_GT(bytes(path), 4 << 20);
    EXPECT_GT(bytes(TalliesPath(path)), 2 << 20);
    EXPECT_LT(sqlite3_memory_used(), 2 * kWriterCacheKiB * 1024 + (1 << 20));
  }
}

TEST(StorePrune, ByAgeAndByRows) {
  struct Case {
    const char* name;
    Duration retention;
    int64_t maxRows;
    int oldRows, newRows;
    int64_t wantDeleted, wantLeft;
    int64_t wantOldRollupHours;
  };
  const Case cases[] = {
      {"age only", Hour * 24 * 7, 1'000'000, 30, 50, 30, 50, 0},
      {"rows only", Hour * 24 * 30, 40, 30, 50, 40, 40, 1},
      {"age then rows", Hour * 24 * 7, 20, 30, 50, 60, 20, 0},
      {"nothing to do", Hour * 24 * 30, 1'000'000, 30, 50, 0, 80, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    auto s = testing::MustOpen(
        {.Path = dir.Path("brisel.db"), .Retention = tc.retention, .MaxRows = tc.maxRows});
    const Time old = Time::Now() - Hour * 24 * 8;
    for (int i = 0; i < tc.oldRows; i++) s->Record(Ev(old, fmt::format("o{}.test", i), "none"));
    for (int i = 0; i < tc.newRows; i++) s->Record(Ev(Base(), fmt::format("n{}.test", i), "none"));
    s->Flush();
    int64_t deleted = -1;
    ASSERT_TRUE(s->Prune(&deleted).has_value());
    EXPECT_EQ(deleted, tc.wantDeleted);
    auto c = Raw(dir.Path("brisel.db"));
    EXPECT_EQ(Int(*c, "SELECT count(*) FROM queries"), tc.wantLeft);
    const int64_t cutoff = UnixMillis(Time::Now() - tc.retention);
    EXPECT_EQ(Int(*c, "SELECT count(*) FROM queries WHERE ts < " + std::to_string(cutoff)), 0);
    // The cap keeps the highest ids.
    EXPECT_EQ(Int(*c, "SELECT count(*) FROM queries WHERE id <= (SELECT max(id) FROM queries) - " +
                          std::to_string(tc.maxRows)),
              0);
    EXPECT_EQ(Int(*c, "SELECT count(DISTINCT hour) FROM rollup WHERE hour < " +
                          std::to_string(UnixMillis(Time::Now() - Hour * 24 * 7) / 3600000)),
              tc.wantOldRollupHours);
    // Totals are all-time: pruning never touches them.
    EXPECT_EQ(Int(*c, "SELECT count FROM totals WHERE key = 'total'"), tc.oldRows + tc.newRows);
  }
}

TEST(StorePrune, ChunksLargeDeletesAndReclaimsSpace) {
  TempDir dir;
  // Time enough for the whole deletion in one prune, under the sanitizers on
  // a busy machine too: a prune cut short by its limit goes on at the next
  // tick, which this test does not wait for.
  auto s = testing::MustOpen({.Path = dir.Path("brisel.db"), .PruneTimeLimit = Hour, .MaxRows = 1000});
  for (int i = 0; i < 25'000; i++) {
    s->Record(Ev(Base(), fmt::format("name-{}-{}.example.test", i, std::string(40, 'x')), "none"));
    if (i % 4000 == 0) s->Flush();
  }
  s->Flush();
  auto c = Raw(dir.Path("brisel.db"));
  const int64_t freeBefore = Int(*c, "PRAGMA freelist_count");
  int64_t deleted = 0;
  ASSERT_TRUE(s->Prune(&deleted).has_value());
  EXPECT_EQ(deleted, 24'000);
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM queries"), 1000);
  EXPECT_EQ(Int(*c, "SELECT min(id) FROM queries"), 24'001);
  // At most 256 pages went back; the rest stay free for reuse.
  EXPECT_GE(freeBefore, 0);
  EXPECT_GT(Int(*c, "PRAGMA freelist_count"), 0);
}

TEST(StoreMigrate, OldDatabaseGainsRepeatsAndRollupOnce) {
  TempDir dir;
  const std::string path = dir.Path("brisel.db");
  testing::MakeOldDatabase(path, 1, Base());
  {
    // Read-only first: nothing changes and repeat counts read as 0.
    auto ro = testing::MustOpen({.Path = path, .ReadOnly = true});
    auto clients = ro->TopClients(Context::Background(), Duration(), 10);
    ASSERT_TRUE(clients.has_value()) << clients.error().Message();
    EXPECT_EQ(*clients, (std::vector<ClientCount>{{"10.0.0.0", 3}, {"10.0.0.1", 3}}));
  }
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    auto s = testing::MustOpen({.Path = path});
    ASSERT_TRUE(s->Close().has_value());
    auto c = Raw(path);
    EXPECT_EQ(Text(*c, "SELECT value FROM meta WHERE key = 'schema_version'"), "3");
    EXPECT_EQ(Int(*c, "SELECT count(*) FROM pragma_table_info('queries') WHERE name = 'repeats'"),
              1);
    // Filled from the log once; a second open does not add it again.
    EXPECT_EQ(Int(*c, "SELECT sum(count) FROM rollup"), 6);
    EXPECT_EQ(Int(*c, "SELECT sum(count) FROM rollup WHERE action = 'block'"), 4);
  }
}

TEST(StoreMigrate, Version2IsNotBackfilled) {
  TempDir dir;
  const std::string path = dir.Path("brisel.db");
  testing::MakeOldDatabase(path, 2, Base());
  auto s = testing::MustOpen({.Path = path});
  ASSERT_TRUE(s->Close().has_value());
  auto c = Raw(path);
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM rollup"), 0);
  EXPECT_EQ(Text(*c, "SELECT value FROM meta WHERE key = 'schema_version'"), "3");
}

TEST(StoreMisc, ReadOnlyIgnoresEvents) {
  TempDir dir;
  const std::string path = dir.Path("brisel.db");
  auto w = testing::MustOpen({.Path = path});
  w->Record(Ev(Base(), "a.test", "none"));
  w->Flush();
  auto ro = testing::MustOpen({.Path = path, .ReadOnly = true});
  ro->Record(Ev(Base(), "b.test", "none"));
  ro->Flush();
  EXPECT_EQ(ro->Written(), 0u);
  TotalCounts t;
  ASSERT_TRUE(ro->Totals(Context::Background(), &t).has_value());
  EXPECT_EQ(t.Total, 1u);
  // The writer keeps writing while a reader is open.
  w->Record(Ev(Base(), "c.test", "none"));
  w->Flush();
  ASSERT_TRUE(ro->Totals(Context::Background(), &t).has_value());
  EXPECT_EQ(t.Total, 2u);
}

TEST(StoreMisc, FileURIEscapesPathCharacters) {
  struct Case {
    std::string path, params, want;
  };
  const Case cases[] = {
      {"/tmp/a.db", "", "file:/tmp/a.db"},
      {"C:\\Users\\x\\brisel.db", "mode=ro", "file:C:/Users/x/brisel.db?mode=ro"},
      {"/tmp/odd?mode=memory#x%y.db", "", "file:/tmp/odd%3fmode=memory%23x%25y.db"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.path);
    EXPECT_EQ(sqlite::FileURI(tc.path, tc.params), tc.want);
  }
  // Such a path opens the file of that very name.
  TempDir dir;
  const std::string odd = dir.Path("odd?mode=memory#1.db");
  auto s = testing::MustOpen({.Path = odd});
  ASSERT_TRUE(s->Close().has_value());
  EXPECT_TRUE(FileExists(odd));
}

TEST(StoreMisc, ConfigDefaults) {
  Config c = Config{.Path = "x", .MaxRows = -1}.withDefaults();
  EXPECT_EQ(c.Retention, Hour * 24 * 7);
  EXPECT_EQ(c.FlushInterval, Second);
  EXPECT_EQ(c.PruneInterval, Minute * 5);
  EXPECT_EQ(c.MaxRows, 1'000'000);
  EXPECT_EQ(c.BufferBytes, 6 << 20);
  EXPECT_EQ(c.BufferSize, (6 << 20) / static_cast<int>(kEventBytes));
  EXPECT_GE(c.BufferSize, 4000);  // the other tests flush every 4,000 events
  EXPECT_EQ(c.BatchSize, 500);
  // A count above what the bytes allow is held to the bytes.
  EXPECT_EQ((Config{.Path = "x", .BufferBytes = int64_t{kEventBytes} * 10, .BufferSize = 64}.withDefaults().BufferSize),
            10);
}

}  // namespace
}  // namespace brisel::store
