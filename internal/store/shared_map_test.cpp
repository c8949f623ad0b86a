// The one map of a file that a process's readers share: they hold one map
// between them until the last closes, and read every change a writer in
// another connection makes, as the file grows past the map and shrinks.
#include "internal/store/shared_map.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/store/test_util.h"

namespace brisel::store {
namespace {

using testing::Int;
using testing::TempDir;

constexpr int64_t kMiB = 1 << 20;

std::unique_ptr<sqlite::Conn> Writer(const std::string& path) {
  auto c = sqlite::Conn::Open(sqlite::FileURI(path, ""), {}).value();
  EXPECT_TRUE(c->Exec("PRAGMA journal_mode = WAL"));
  EXPECT_TRUE(c->Exec("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, v BLOB NOT NULL)"));
  return c;
}

// A reader as the store opens one: read-only, through the shared map, the
// whole file mapped.
std::unique_ptr<sqlite::Conn> Reader(const std::string& path) {
  auto c = sqlite::Conn::Open(sqlite::FileURI(path, "mode=ro"), {.read_only = true})
               .value();
  EXPECT_TRUE(c->Exec("PRAGMA mmap_size = 1099511627776"));
  return c;
}

// Adds n rows of size bytes each and moves them into the database file.
void Add(sqlite::Conn& w, int n, int64_t size) {
  ASSERT_TRUE(w.Exec("BEGIN"));
  for (int i = 0; i < n; i++) ASSERT_TRUE(w.Exec(fmt::format("INSERT INTO t (v) VALUES (zeroblob({}))", size)));
  ASSERT_TRUE(w.Exec("COMMIT"));
  ASSERT_TRUE(w.Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// Adds n small rows with SQLite's own shell, a writer in a process of its
// own, which then closes: a closing connection that finds no other user of
// the file moves the write-ahead journal into the file and deletes it. The
// shell is spawned, not forked, so the child shares none of this process's
// state.
bool AddInAnotherProcess(const std::string& path, int n) {
  const std::string sql = fmt::format(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < {}) "
      "INSERT INTO t (v) SELECT zeroblob(100) FROM c",
      n);
  std::string prog = "sqlite3", cmd = "-cmd", timeout = ".timeout 5000", file = path;
  char* argv[] = {prog.data(), cmd.data(), timeout.data(), file.data(), const_cast<char*>(sql.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "sqlite3", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// How many of this process's descriptors are of the file at path.
int DescriptorsOf(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path want = fs::canonical(path);
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    if (fs::read_symlink(e.path(), ec) == want) n++;
  }
  return n;
}

bool ShellInstalled() { return std::system("command -v sqlite3 >/dev/null 2>&1") == 0; }

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(SharedMap, ReadersOfAFileShareOneMapUntilTheLastCloses) {
  TempDir dir;
  const std::string path = dir.Path("a.db");
  auto w = Writer(path);
  Add(*w, 20, 4096);
  EXPECT_EQ(sqlite::SharedMapsOf(path), 0);
  auto r1 = Reader(path);
  auto r2 = Reader(path);
  EXPECT_EQ(Int(*r1, "SELECT sum(length(v)) FROM t"), 20 * 4096);
  EXPECT_EQ(Int(*r2, "SELECT sum(length(v)) FROM t"), 20 * 4096);
  EXPECT_EQ(sqlite::SharedMapsOf(path), 1);
  ASSERT_TRUE(r1->Close());
  EXPECT_EQ(sqlite::SharedMapsOf(path), 1);
  EXPECT_EQ(Int(*r2, "SELECT count(*) FROM t"), 20);
  ASSERT_TRUE(r2->Close());
  EXPECT_EQ(sqlite::SharedMapsOf(path), 0);
}

// Each step changes the file through the writer, then checks what a reader
// kept open since the start reads, and how many maps the file has.
TEST(SharedMap, AKeptReaderReadsTheFileAsItGrowsAndShrinks) {
  TempDir dir;
  const std::string path = dir.Path("a.db");
  auto w = Writer(path);
  Add(*w, 10, 4096);
  auto r = Reader(path);
  EXPECT_EQ(Int(*r, "SELECT count(*) FROM t"), 10);
  struct Step {
    const char* name;
    const char* sql;  // run before the rows are added; null for none
    int rows;
    int64_t size;
    int64_t count;
    int maps;
  };
  const Step steps[] = {
      {"a little more, within the map", nullptr, 50, 4096, 60, 1},
      {"past the map's end", nullptr, 80, kMiB, 140, 2},
      {"most rows gone and the file made shorter", "DELETE FROM t WHERE id > 5", 0, 0, 5, 2},
      {"grown again", nullptr, 20, 4096, 25, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const int64_t before = FileSize(path);
    if (s.sql) {
      ASSERT_TRUE(w->Exec(s.sql));
      ASSERT_TRUE(w->Exec("VACUUM"));
      ASSERT_TRUE(w->Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
      EXPECT_LT(FileSize(path), before);
    }
    if (s.rows > 0) Add(*w, s.rows, s.size);
    EXPECT_EQ(Int(*r, "SELECT count(*) FROM t"), s.count);
    EXPECT_EQ(Int(*r, "SELECT count(*) FROM t WHERE length(v) > 0"), s.count);
    EXPECT_EQ(sqlite::SharedMapsOf(path), s.maps);
  }
}

// A kept reader keeps its hold on the file while its pages are mapped, so
// a writer in another process that closes leaves the write-ahead journal
// in place, and the reader reads each of its changes.
TEST(SharedMap, AKeptReaderSeesEachChangeOfAWriterInAnotherProcess) {
  if (!ShellInstalled()) GTEST_SKIP() << "sqlite3 is not installed";
  TempDir dir;
  const std::string path = dir.Path("a.db");
  {
    auto w = Writer(path);
    Add(*w, 50, 100);
    ASSERT_TRUE(w->Close());
  }
  auto r = Reader(path);
  EXPECT_EQ(Int(*r, "SELECT count(*) FROM t WHERE length(v) > 0"), 50);
  for (int round = 1; round <= 4; round++) {
    SCOPED_TRACE(fmt::format("round {}", round));
    ASSERT_TRUE(AddInAnotherProcess(path, 50));
    EXPECT_GT(FileSize(path + "-wal"), 0) << "the reader still holds the file";
    EXPECT_EQ(Int(*r, "SELECT count(*) FROM t WHERE length(v) > 0"), 50 + 50 * round);
  }
  EXPECT_EQ(sqlite::SharedMapsOf(path), 1);
}

// Readers that come and go beside a writer of the same process leave the
// writer's hold on the file as it was: a writer in another process that
// closes after them still finds it, and leaves the write-ahead journal.
TEST(SharedMap, ReadersThatCloseLeaveAWriterOfTheProcessItsHold) {
  if (!ShellInstalled()) GTEST_SKIP() << "sqlite3 is not installed";
  TempDir dir;
  const std::string path = dir.Path("a.db");
  auto w = Writer(path);
  Add(*w, 10, 100);
  for (int round = 1; round <= 3; round++) {
    SCOPED_TRACE(fmt::format("round {}", round));
    {
      auto r = Reader(path);
      EXPECT_EQ(Int(*r, "SELECT count(*) FROM t WHERE length(v) > 0"), 10 + 20 * (round - 1));
      ASSERT_TRUE(r->Close());
    }
    ASSERT_TRUE(AddInAnotherProcess(path, 20));
    EXPECT_GT(FileSize(path + "-wal"), 0) << "the writer still holds the file";
    EXPECT_EQ(Int(*w, "SELECT count(*) FROM t"), 10 + 20 * round);
  }
}

// The descriptor the maps are made from outlives every reader while a
// writer of the process still has the file, and goes with the last
// connection of any mode: none is left behind.
TEST(SharedMap, TheLastConnectionOfAnyModeTakesTheDescriptorWithIt) {
  TempDir dir;
  const std::string path = dir.Path("a.db");
  auto w = Writer(path);
  Add(*w, 10, 4096);
  const int writers = DescriptorsOf(path);
  ASSERT_GE(writers, 1);
  auto r1 = Reader(path);
  auto r2 = Reader(path);
  EXPECT_EQ(Int(*r1, "SELECT count(*) FROM t"), 10);
  EXPECT_EQ(Int(*r2, "SELECT count(*) FROM t"), 10);
  EXPECT_EQ(DescriptorsOf(path), writers + 3) << "one of each reader's, one for the maps";
  ASSERT_TRUE(r1->Close());
  ASSERT_TRUE(r2->Close());
  EXPECT_EQ(sqlite::SharedMapsOf(path), 0);
  // SQLite too keeps the readers' own descriptors while the writer may
  // hold a lock, and closes them once it has let go.
  EXPECT_GE(DescriptorsOf(path), writers + 1) << "the maps' descriptor stays while the writer may hold a lock";
  ASSERT_TRUE(w->Close());
  EXPECT_EQ(DescriptorsOf(path), 0);
}

// A writable connection, and the journals of any connection, are left to
// SQLite's own files.
TEST(SharedMap, AWritableConnectionIsNotShared) {
  TempDir dir;
  const std::string path = dir.Path("a.db");
  auto c = sqlite::Conn::Open(sqlite::FileURI(path, ""), {}).value();
  ASSERT_TRUE(c->Exec("PRAGMA journal_mode = WAL"));
  ASSERT_TRUE(c->Exec("PRAGMA mmap_size = 1099511627776"));
  ASSERT_TRUE(c->Exec("CREATE TABLE t (v INTEGER)"));
  ASSERT_TRUE(c->Exec("INSERT INTO t VALUES (7)"));
  EXPECT_EQ(Int(*c, "SELECT sum(v) FROM t"), 7);
  EXPECT_EQ(sqlite::SharedMapsOf(path), 0);
}

}  // namespace
}  // namespace brisel::store
