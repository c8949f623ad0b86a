// The writer loses no lookup at a person's rates while it cannot write:
// while it builds the tallies of an older file, while another program
// holds the database's locks (also from before the store opened); and what
// it does not record is counted in the file, where the reports read it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "internal/store/backlog.h"
#include "internal/store/store.h"
#include "internal/store/test_util.h"
#include "internal/testsupport/eventually.h"

namespace brisel::store::keeping {
namespace {

using testing::Ev;
using testing::Int;
using testing::Raw;
using testing::TempDir;

Time Base() { return Time::Now().Truncate(Minute) - Hour * 2; }

// Records a lookup a millisecond from a thread of its own, as a person's
// browser does, until stopped; the names are numbered in order. The pace
// goes by the clock: on a busy machine a late turn sends what is due.
class Person {
 public:
  explicit Person(Store& s) : t_([this, &s] {
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; !stop_.load();) {
      const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start).count();
      for (; i < due; i++) s.Record(Ev(Time::Now(), fmt::format("p{}.person.test", i), "none"));
      sent_.store(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }) {}
  ~Person() { Stop(); }
  int64_t Stop() {
    stop_.store(true);
    if (t_.joinable()) t_.join();
    return sent_.load();
  }
  int64_t Sent() const { return sent_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> sent_{0};
  std::thread t_;
};

// Every lookup the person sent is a row, with its totals; none dropped.
void ExpectAllRecorded(Store& s, const std::string& path, int64_t sent, int64_t before) {
  s.Flush();
  EXPECT_EQ(s.Dropped(), 0u);
  EXPECT_EQ(static_cast<int64_t>(s.Written()), sent);
  auto c = Raw(path);
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM queries WHERE domain LIKE '%.person.test'"), sent);
  EXPECT_EQ(Int(*c, "SELECT count FROM totals WHERE key = 'total'"), before + sent);
  auto nr = s.NotRecordedSince(testing::bg);
  ASSERT_TRUE(nr.has_value()) << nr.error().Message();
  EXPECT_EQ(nr->Count, 0u);
}

// An older file: many rows and no tallies, whose first build takes the
// writer a while (minutes at millions of rows).
void OlderFile(const std::string& path, int rows) {
  {
    auto s = testing::MustOpen({.Path = path});
    ASSERT_TRUE(s->Close().has_value());
  }
  auto c = Raw(path);
  const int64_t from = UnixMillis(Time::Now() - Hour * 24 * 5);
  ASSERT_TRUE(c->Exec(fmt::format(
                          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                          "INSERT INTO queries (ts, domain, qtype, client, action) "
                          "SELECT {} + i * 1000, 'n' || (i % 50000) || '.site' || (i % 997) || '.test', 1, "
                          "'10.0.0.1', CASE WHEN i % 5 = 0 THEN 'block' ELSE 'none' END FROM n; "
                          "INSERT INTO rollup (hour, action, list_id, list, domain, count) "
                          "SELECT ts / 3600000, action, 0, '', domain, count(*) FROM queries "
                          "GROUP BY 1, 2, 5; "
                          "INSERT OR REPLACE INTO totals (key, count) VALUES ('total', {}); "
                          "DELETE FROM meta WHERE key = 'tallies_mark'",
                          rows - 1, from, rows))
                  .has_value());
  c.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(TalliesPath(path) + suffix);
}

TEST(StoreKeeps, EveryLookupWhileTheTalliesOfAnOlderFileAreBuilt) {
  TempDir dir;
  const std::string path = dir.Path("brisel.db");
  constexpr int kRows = 300'000;
  OlderFile(path, kRows);
  // A queue of about four seconds of the person's lookups: the build takes
  // far longer than that, and a busy machine's longest stall of the thread
  // that moves the queue aside stays well within it.
  auto s = Store::Open({.Path = path, .BufferSize = 4096, .BatchSize = 16});
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  Person person(**s);
  (*s)->Flush();  // returns after the build and the windows' sums
  ASSERT_TRUE(testsupport::Eventually([&] { return person.Sent() > 200; }));
  const int64_t sent = person.Stop();
  auto c = Raw(path);
  ASSERT_TRUE(c->Exec("SELECT 1").has_value());
  EXPECT_EQ(Int(*c, "SELECT count(*) FROM tallies.meta WHERE key = 'tallies'"), 1) << "the tallies were not built";
  c.reset();
  ExpectAllRecorded(**s, path, sent, kRows);
  ASSERT_TRUE((*s)->Close().has_value());
}

// Another program's hold on the database, taken by a process of its own
// and given back when the process ends.
struct Hold {
  const char* name;
  // Runs in the holding process (after fork): takes the hold, then says so.
  void (*take)(const std::string& path);
  // Takes it with SQLite's shell, which may not be installed.
  bool shell = false;
};

// A read lock on a byte range of a file, as a reader of another account
// can take on files it may read.
void ReadLock(const std::string& file, off_t start, off_t len) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) ::_exit(3);
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  if (::fcntl(fd, F_SETLK, &fl) != 0) ::_exit(4);
}

const Hold kHolds[] = {
    {"read locks on the journals' write bytes and the file's pending byte",
     [](const std::string& path) {
       ReadLock(path + "-shm", 120, 9);
       ReadLock(TalliesPath(path) + "-shm", 120, 9);
       ReadLock(path, 0x40000000, 1);
     }},
    {"a write transaction",
     [](const std::string& path) {
       // SQLite's own shell, a program of its own: a forked child would
       // share its parent's record of SQLite's locks. It holds the
       // transaction until its input closes.
       int in[2], out[2];
       if (::pipe(in) != 0 || ::pipe(out) != 0) ::_exit(5);
       const pid_t shell = ::fork();
       if (shell == 0) {
         ::dup2(in[0], 0);
         ::dup2(out[1], 1);
         ::close(in[1]);
         ::close(out[0]);
         ::execlp("sqlite3", "sqlite3", "-cmd", ".timeout 5000", path.c_str(), nullptr);
         ::_exit(6);
       }
       const char sql[] = "BEGIN IMMEDIATE;\nSELECT 'held';\n";
       char buf[8] = {};
       if (::write(in[1], sql, sizeof sql - 1) != static_cast<ssize_t>(sizeof sql - 1) ||
           ::read(out[0], buf, 4) != 4) {
         ::_exit(7);
       }
       // The shell's input closes with this process, and it ends.
       ::close(in[0]);
       ::close(out[1]);
     },
     true},
};

// Starts a process holding hold on path; its id, once the hold is taken.
pid_t StartHold(const Hold& hold, const std::string& path) {
  int p[2];
  if (::pipe(p) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    hold.take(path);
    (void)!::write(p[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(p[1]);
  char x = 0;
  const bool taken = ::read(p[0], &x, 1) == 1;
  ::close(p[0]);
  if (!taken) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return pid;
}

void EndHold(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Whether the hold is in force: a write from another connection fails.
bool Blocks(const std::string& path) {
  auto c = Raw(path);
  return !c->Exec("PRAGMA busy_timeout = 0; BEGIN IMMEDIATE; ROLLBACK");
}

// Each hold, taken before or after the store opens, is a test of its own:
// each takes the better part of a minute on a busy machine.
class StoreKeepsBesideAHold : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(StoreKeepsBesideAHold, EveryLookupWhileAnotherProgramHoldsTheDatabase) {
  const Hold& hold = kHolds[std::get<0>(GetParam())];
  const bool beforeOpen = std::get<1>(GetParam());
  if (hold.shell && std::system("command -v sqlite3 >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "SQLite's shell is not installed; scripts/deps installs it";
  }
  SCOPED_TRACE(fmt::format("{}, taken {} the store opens", hold.name, beforeOpen ? "before" : "after"));
  TempDir dir;
  const std::string path = dir.Path("brisel.db");
  // The other program reads the files, so they stay with their
  // journals when the store closes.
  std::unique_ptr<sqlite::Conn> reader;
  {
    auto s = testing::MustOpen({.Path = path});
    s->Record(Ev(Base(), "before.test", "none"));
    s->Flush();
    reader = Raw(path);
    ASSERT_EQ(Int(*reader, "SELECT count(*) FROM queries") + Int(*reader, "SELECT count(*) FROM tallies.meta"),
              3);
    ASSERT_TRUE(s->Close().has_value());
  }
  pid_t pid = beforeOpen ? StartHold(hold, path) : 0;
  ASSERT_GE(pid, 0);
  // A queue of about four seconds of the person's lookups: a try waits
  // longer for the lock, and a busy machine's longest stall of the
  // thread that moves the queue aside stays well within it.
  auto s = Store::Open({.Path = path, .BufferSize = 4096, .BatchSize = 16});
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  (*s)->Flush();
  if (!beforeOpen) pid = StartHold(hold, path);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Blocks(path));
  Person person(**s);
  // Longer than a try waits for the lock. Someone waits on the writer
  // meanwhile, as a screen's flush does, so a busy machine does not
  // leave it without a turn for longer than the queue lasts.
  ASSERT_TRUE(testsupport::Eventually([&] {
    (*s)->Flush();
    return person.Sent() > 6500;
  }, 120));
  EXPECT_EQ((*s)->Written(), 0u);
  EndHold(pid);
  ASSERT_TRUE(testsupport::Eventually([&] {
    (*s)->Flush();
    return person.Sent() > 6700;
  }));
  const int64_t sent = person.Stop();
  ASSERT_TRUE(testsupport::Eventually([&] {
    (*s)->Flush();
    return static_cast<int64_t>((*s)->Written()) == sent;
  }, 60)) << "written " << (*s)->Written() << " dropped " << (*s)->Dropped() << " of " << sent;
  ExpectAllRecorded(**s, path, sent, 1);
  ASSERT_TRUE((*s)->Close().has_value());
}

INSTANTIATE_TEST_SUITE_P(EveryHold, StoreKeepsBesideAHold,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kHolds)), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, bool>>& info) {
                           return fmt::format("{}{}", std::get<0>(info.param) == 0 ? "ReadLocks" : "AWriteTransaction",
                                              std::get<1>(info.param) ? "TakenBeforeTheOpen" : "TakenAfterTheOpen");
                         });

// What could not be recorded is counted in the file from its first on,
// across starts, where a reader of another process finds it.
TEST(StoreKeeps, TheLookupsNotRecordedAreCountedInTheFile) {
  TempDir dir;
  const std::string path = dir.Path("brisel.db");
  uint64_t dropped = 0;
  const Time start = Time::Now();
  for (int round = 0; round < 2; round++) {
    const Time roundStart = Time::Now();
    // No room to keep what the writer cannot write.
    auto s = testing::MustOpen({.Path = path, .BufferSize = 16, .BatchSize = 16, .BacklogBytes = 1});
    auto holder = Raw(path);
    ASSERT_TRUE(holder->Exec("PRAGMA busy_timeout = 5000; BEGIN IMMEDIATE").has_value());
    for (int i = 0; i < 2000; i++) s->Record(Ev(Base(), fmt::format("n{}.test", i), "none"));
    ASSERT_TRUE(holder->Exec("ROLLBACK").has_value());
    s->Flush();
    ASSERT_GT(s->Dropped(), 0u);
    dropped += s->Dropped();
    EXPECT_EQ(s->Written() + s->Dropped(), 2000u);
    ASSERT_TRUE(s->Close().has_value());
    auto ro = testing::MustOpen({.Path = path, .ReadOnly = true});
    auto nr = ro->NotRecordedSince(testing::bg);
    ASSERT_TRUE(nr.has_value()) << nr.error().Message();
    EXPECT_EQ(nr->Count, dropped);
    EXPECT_FALSE(nr->Since.Before(start.Truncate(Second))) << nr->Since.RFC3339Seconds();
    EXPECT_FALSE(Time::Now().Before(nr->Since));
    // The latest moves on with each start's losses; the first stays.
    EXPECT_FALSE(nr->Last.Before(roundStart.Truncate(Second))) << nr->Last.RFC3339Seconds();
    EXPECT_FALSE(Time::Now().Before(nr->Last));
  }
}

TEST(StoreBacklog, KeepsEventsInOrderUpToItsBound) {
  Backlog b(2048);
  std::vector<decision::Event> in;
  for (int i = 0; i < 30; i++) {
    in.push_back(testing::Ev(Time::Unix(1'700'000'000 + i, i * 1000), fmt::format("n{}.test", i),
                             i % 2 ? "block" : "none", i % 3 ? "10.0.0.1" : "", static_cast<uint16_t>(i), i,
                             fmt::format("list {}", i), std::string(static_cast<size_t>(i), 'r')));
  }
  size_t kept = 0;
  while (kept < in.size() && b.Push(in[kept])) kept++;
  ASSERT_GT(kept, 5u);
  ASSERT_LT(kept, in.size()) << "the bound was never reached";
  EXPECT_LE(b.Bytes(), 2048u);
  decision::Event out;
  for (size_t i = 0; i < kept; i++) {
    ASSERT_TRUE(b.Pop(out));
    EXPECT_EQ(out.Time, in[i].Time);
    EXPECT_EQ(out.Domain, in[i].Domain);
    EXPECT_EQ(out.Action, in[i].Action);
    EXPECT_EQ(out.Client, in[i].Client);
    EXPECT_EQ(out.QType, in[i].QType);
    EXPECT_EQ(out.ListID, in[i].ListID);
    EXPECT_EQ(out.ListName, in[i].ListName);
    EXPECT_EQ(out.Rule, in[i].Rule);
    EXPECT_EQ(out.Elapsed, in[i].Elapsed);
  }
  EXPECT_FALSE(b.Pop(out));
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.Bytes(), 0u);
  EXPECT_TRUE(b.Push(in.back()));  // room again once written
}

}  // namespace
}  // namespace brisel::store::keeping
