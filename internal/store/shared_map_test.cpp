// The one map of a file that a process's readers share: they hold one map
// between them until the last closes, and read every change a writer in
// another connection makes, as the file grows past the map and shrinks.
#include "internal/store/shared_map.h"

#include <sys/stat.h>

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
  auto c = sqlite::Conn::Open(sqlite::FileURI(path, "mode=ro"), {.read_only = true, .vfs = sqlite::SharedMapVfs()})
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

// A writable connection, and the journals of any connection, are left to
// SQLite's own files.
TEST(SharedMap, AWritableConnectionIsNotShared) {
  TempDir dir;
  const std::string path = dir.Path("a.db");
  auto c = sqlite::Conn::Open(sqlite::FileURI(path, ""), {.vfs = sqlite::SharedMapVfs()}).value();
  ASSERT_TRUE(c->Exec("PRAGMA journal_mode = WAL"));
  ASSERT_TRUE(c->Exec("PRAGMA mmap_size = 1099511627776"));
  ASSERT_TRUE(c->Exec("CREATE TABLE t (v INTEGER)"));
  ASSERT_TRUE(c->Exec("INSERT INTO t VALUES (7)"));
  EXPECT_EQ(Int(*c, "SELECT sum(v) FROM t"), 7);
  EXPECT_EQ(sqlite::SharedMapsOf(path), 0);
}

}  // namespace
}  // namespace brisel::store
