// The tallies' own file: attaching it, moving tallies an older engine kept
// inside the database into it, and telling at the writer's start whether
// it saw the same batches as the database.
//
// Each batch commits to both files in one transaction, but with the
// write-ahead journal SQLite makes that atomic per file only: a crash
// between the two could leave the tallies a batch apart from the rows. Both
// files keep a mark that every batch moves on; a start that finds them
// apart builds the tallies again from the rows.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <random>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/layout/layout.h"
#include "internal/store/store.h"
#include "internal/store/tally.h"
#include "internal/store/tally_windows.h"

namespace brisel::store {
namespace {

// The first build of the tallies reads the whole query log once; past this
// it gives up until the next start, and the screens read as before.
constexpr Duration kTallyBuildLimit = Minute * 10;

// Whether the query gives a first row (false on any error).
bool Any(sqlite::Conn& c, const char* sql) {
  auto q = c.Prepare(sql);
  if (!q) return false;
  auto row = (*q)->Step();
  return row && *row;
}

// Tables an older engine kept in the database itself.
bool HasOwnTallies(sqlite::Conn& c) {
  return Any(c, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = 'tally_totals'");
}

Status ExecAll(sqlite::Conn& c, std::initializer_list<const char*> sqls) {
  for (const char* sql : sqls) {
    if (auto st = c.Exec(sql); !st) return st;
  }
  return Ok();
}

// Copies the tallies an older engine kept in the database into their file,
// each name's newest hour read from its hours, and drops them there.
Status MoveOwnTallies(sqlite::Conn& c) {
  const bool built = Any(c, "SELECT 1 FROM main.meta WHERE key = 'tallies'");
  if (built) {
    Status st = ExecAll(
        c, {"DELETE FROM tallies.hour_counts", "DELETE FROM tallies.list_hours", "DELETE FROM tallies.tally_hours",
            "DELETE FROM tallies.tally_totals", "DELETE FROM tallies.window_sums",
            "DELETE FROM tallies.window_ranges",
            "INSERT INTO tallies.hour_counts (hour, total, blocked) SELECT hour, total, blocked FROM main.hour_counts",
            "INSERT INTO tallies.list_hours (hour, list_id, list, count) "
            "SELECT hour, list_id, list, count FROM main.list_hours",
            "INSERT INTO tallies.tally_hours (kind, name, hour, a, b, am, bm, before_a, before_b, before_am, "
            "before_bm) SELECT kind, name, hour, a, b, am, bm, before_a, before_b, before_am, before_bm "
            "FROM main.tally_hours",
            "INSERT INTO tallies.tally_totals (kind, name, a, b, am, bm, last_hour, last_bits) "
            "SELECT t.kind, t.name, t.a, t.b, t.am, t.bm, coalesce(h.hour, 0), coalesce(h.am | h.bm, 0) "
            "FROM main.tally_totals AS t LEFT JOIN main.tally_hours AS h ON h.kind = t.kind AND h.name = t.name "
            "AND h.hour = (SELECT max(hour) FROM main.tally_hours WHERE kind = t.kind AND name = t.name)",
            "INSERT OR REPLACE INTO tallies.meta (key, value) VALUES ('tallies', '1')"});
    if (!st) return st;
  }
  return ExecAll(c, {"DROP TABLE main.hour_counts", "DROP TABLE main.list_hours", "DROP TABLE main.tally_hours",
                     "DROP TABLE main.tally_totals", "DELETE FROM main.meta WHERE key = 'tallies'"});
}

// A new mark for both files, after a build or a move: a random start, so a
// database begun afresh never matches a tallies file left from another.
Status NewMark(sqlite::Conn& c) {
  std::random_device rd;
  const int64_t mark = static_cast<int64_t>(((uint64_t{rd()} << 32) | rd()) >> 12);
  for (const char* sql : {"INSERT OR REPLACE INTO main.meta (key, value) VALUES ('tallies_mark', ?1)",
                          "INSERT OR REPLACE INTO tallies.meta (key, value) VALUES ('mark', ?1)"}) {
    auto q = c.Prepare(sql);
    if (!q) return Fail(q.error());
    (*q)->Bind(1, mark);
    if (auto st = (*q)->Run(); !st) return st;
  }
  return Ok();
}

// Whether the tallies are built and both files carry the same mark.
bool InStep(sqlite::Conn& c) {
  return Any(c,
             "SELECT 1 FROM tallies.meta AS t, main.meta AS m WHERE t.key = 'mark' AND m.key = 'tallies_mark' "
             "AND t.value = m.value AND EXISTS (SELECT 1 FROM tallies.meta WHERE key = 'tallies')");
}

// The tallies' hours by time, with the figures of a window's first row:
// the usage screen's reads, and the pruning of old hours. Made apart from
// the schema, as the build makes it, since on a file an older engine left
// (with an index by hour alone, "tally_hours_hour") it is made from tens of
// millions of rows at once. It holds the blocked names' hours too: SQLite
// spends about a third more on each write to a table with an index limited
// to some of its rows than on one with an index of them all.
constexpr const char* kWindowIndex =
    "CREATE INDEX tallies.tally_hours_window ON tally_hours "
    "(kind, hour, name, am, bm, before_a, before_b, before_am, before_bm)";

// Runs fn in one write transaction under the build's time limit. The
// tallies' hours are written in key order and their indexes by time are
// made once they are all there: kept up row by row, it takes a page read
// and written at random for each row, which at tens of millions of rows
// takes longer than the limit. A larger page cache meanwhile keeps the
// pages being written in memory.
Status InTransaction(sqlite::Conn& c, const Context& ctx, const std::function<Status()>& fn) {
  c.Limit(&ctx, sqlite::Conn::After(kTallyBuildLimit));
  Status st = ExecAll(c, {"PRAGMA main.cache_size = -131072", "PRAGMA tallies.cache_size = -131072"});
  if (st) st = c.Exec("BEGIN IMMEDIATE");
  if (st) {
    st = ExecAll(c, {"DROP INDEX IF EXISTS tallies.tally_hours_hour",
                     "DROP INDEX IF EXISTS tallies.tally_hours_window"});
  }
  if (st) st = fn();
  if (st) st = c.Exec(kWindowIndex);
  if (st) st = c.Exec("COMMIT");
  if (!st) (void)c.Exec("ROLLBACK");
  c.Unlimit();
  (void)BoundWriterCache(c);
  return st;
}

// Builds the tallies from the rows; a build that fails leaves them marked
// unbuilt, so every reader reads the rows until the next start tries again.
// They are marked unbuilt first: readers read the rows while the build
// runs, rather than tallies that no longer match them.
void Rebuild(sqlite::Conn& c, const Context& ctx) {
  const Time t0 = Time::Now();
  (void)c.Exec("DELETE FROM tallies.meta WHERE key = 'tallies'");
  Status st = InTransaction(c, ctx, [&]() -> Status {
    if (auto b = BuildTallies(c); !b) return b;
    // The windows with them: a stop between the two would leave every
    // screen the long way until the next start summed them.
    if (auto w = SumWindows(c, Time::Now()); !w) return w;
    return NewMark(c);
  });
  if (!st) {
    (void)c.Exec("DELETE FROM tallies.meta WHERE key = 'tallies'");
    if (ctx.Done()) {
      log::Info("the statistics tallies' build stopped with the store; the next start builds them");
      return;
    }
    log::Warn("the statistics screens read the query log until their tallies can be built", {{"err", st.error()}});
    return;
  }
  log::Debug("built the statistics tallies", {{"seconds", (Time::Now() - t0).Seconds()}});
}

}  // namespace

std::string TalliesPath(std::string_view dbPath) {
  return std::string(dbPath) + std::string(layout::kStatsTalliesSuffix);
}

bool TalliesAttached(sqlite::Conn& c) { return Any(c, "SELECT 1 FROM pragma_database_list WHERE name = 'tallies'"); }

Status BoundWriterCache(sqlite::Conn& c) {
  const std::string main = fmt::format("PRAGMA main.cache_size = -{}", kWriterCacheKiB);
  if (auto st = c.Exec(main); !st) return st;
  if (!TalliesAttached(c)) return Ok();
  return c.Exec(fmt::format("PRAGMA tallies.cache_size = -{}", kWriterCacheKiB));
}

Status AttachTallies(sqlite::Conn& c, const std::string& path, bool readOnly) {
  if (readOnly && !FileExists(path)) return Ok();
  auto q = c.Prepare("ATTACH DATABASE ?1 AS tallies");
  if (!q) return Fail(q.error());
  (*q)->Bind(1, sqlite::FileURI(path, readOnly ? "mode=ro" : ""));
  if (auto st = (*q)->Run(); !st) return st;
  if (readOnly) return Ok();
  // As the database's own: auto-vacuum first, while the file is empty.
  return ExecAll(c, {"PRAGMA tallies.auto_vacuum = INCREMENTAL", "PRAGMA tallies.journal_mode = WAL",
                     "PRAGMA tallies.synchronous = NORMAL"});
}

void DropDamagedTallies(const std::string& path) {
  if (!FileExists(path)) return;
  auto c = sqlite::Conn::Open(sqlite::FileURI(path, ""), {});
  Status st = c ? (*c)->Exec("SELECT count(*) FROM sqlite_master") : Fail(c.error());
  if (c) (void)(*c)->Close();
  if (st || !IsDamaged(st.error())) return;
  log::Warn("the statistics tallies' file was damaged; it is built again from the query log",
            {{"path", path}, {"err", st.error()}});
  for (const char* suffix : {"", "-wal", "-shm"}) (void)::unlink((path + suffix).c_str());
}

bool HasTallies(sqlite::Conn& c) { return !HasOwnTallies(c) && InStep(c); }

void PrepareTallies(sqlite::Conn& c, const Context& ctx) {
  if (auto st = c.Exec(kTallySchema); !st) {
    log::Warn("the statistics screens read the query log: their tallies' file cannot be used", {{"err", st.error()}});
    return;
  }
  if (HasOwnTallies(c)) {
    Status st = InTransaction(c, ctx, [&]() -> Status {
      if (auto m = MoveOwnTallies(c); !m) return m;
      // With their windows, as a build sums them.
      if (auto w = SumWindows(c, Time::Now()); !w) return w;
      return NewMark(c);
    });
    if (!st) {
      // The database's own tallies stay unread (HasTallies) and unwritten.
      log::Warn("the statistics tallies could not be moved into their own file", {{"err", st.error()}});
      return;
    }
  }
  if (!InStep(c)) Rebuild(c, ctx);
  // Tallies an older engine built have an index by hour alone in place of
  // the index by time; the screens read the same through it, more slowly.
  if (InStep(c) &&
      !Any(c, "SELECT 1 FROM tallies.sqlite_master WHERE type = 'index' AND name = 'tally_hours_window'")) {
    if (auto st = InTransaction(c, ctx, [] { return Ok(); }); !st) {
      log::Warn("the statistics tallies lack their index by time until the next start", {{"err", st.error()}});
    }
  }
}

Status MarkTallies(sqlite::Conn& c) {
  Status st = ExecAll(c, {"UPDATE main.meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'tallies_mark'",
                          "UPDATE tallies.meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'mark'"});
  if (!st) return Fail(Wrapf(st.error(), "updating the tallies"));
  return Ok();
}

}  // namespace brisel::store
