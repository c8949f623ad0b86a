// A month of a busy machine's statistics for the benchmarks: 30 days, one
// in six lookups blocked, most blocks attributed to a list, 2,000 sites and
// 1,261 blocked names. MakeStatsDatabase writes rows through the store's
// own writer, a chunk at a time so the bounded queue never drops one.
// CachedStatsDatabase makes millions of rows at SQLite's bulk speed (the
// query log and its rollup in a few large transactions, as the writer
// would leave them), lets the store's migration build the tallies from
// them as it does for an existing database, and keeps the file under
// build/bench-data for the next run (remade when half a day old, since
// the screens read the last hours).
// Thread safety: call from one thread.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "internal/store/sqlite.h"
#include "internal/store/store.h"
#include "internal/store/writer.h"

namespace brisel::bench {

// The event of row i of n, ending at now.
inline decision::Event StatsEvent(int64_t i, int64_t rows, Time now) {
  const Duration span = Hour * 24 * 30;
  decision::Event e;
  e.Time = now - span + span / rows * i;
  const bool blocked = i % 6 == 0;
  e.Domain = blocked ? fmt::format("ads{}.tracker{}.test", i % 97, i % 13) : fmt::format("www.site{}.test", i % 2000);
  e.Action = blocked ? "block" : "none";
  e.Client = fmt::format("192.168.1.{}", i % 23 + 2);
  e.QType = i % 3 == 0 ? 28 : 1;
  e.ListID = blocked ? (i % 5 == 0 ? 2001 : 7) : 0;
  e.ListName = blocked && i % 5 != 0 ? "Trackers" : "";
  e.Elapsed = Microsecond * (800 + i % 5000);
  return e;
}

inline void MakeStatsDatabase(const std::string& path, int64_t rows) {
  auto s = store::Store::Open({.Path = path, .Retention = Hour * 24 * 31, .MaxRows = rows}).value();
  const Time now = Time::Now();
  for (int64_t i = 0; i < rows; i++) {
    s->Record(StatsEvent(i, rows, now));
    if (i % 4000 == 3999) s->Flush();
  }
  (void)s->Close();
}

namespace statsdb_detail {

inline bool Run(store::sqlite::Conn& c, const std::string& sql) {
  auto st = c.Exec(sql);
  if (!st) std::fprintf(stderr, "%s: %s\n", sql.c_str(), st.error().Message().c_str());
  return st.has_value();
}

// The query log and the rollup of rows events, without the tallies.
inline bool BulkRows(const std::string& path, int64_t rows) {
  auto c = std::move(*store::sqlite::Conn::Open(store::sqlite::FileURI(path, ""), {}));
  for (const char* p : {"PRAGMA journal_mode = DELETE", "PRAGMA synchronous = OFF", "PRAGMA cache_size = -1000000",
                        "DROP INDEX queries_ts", "DROP INDEX queries_action_ts", "DROP INDEX queries_blocked_domain"}) {
    if (!Run(*c, p)) return false;
  }
  using Key = std::tuple<int64_t, std::string, int64_t, std::string, std::string>;
  std::map<Key, int64_t> rollup;
  const Time now = Time::Now();
  for (int64_t i = 0; i < rows; i++) {
    if (i % 1'000'000 == 0 && !Run(*c, i == 0 ? "BEGIN" : "COMMIT; BEGIN")) return false;
    const decision::Event e = StatsEvent(i, rows, now);
    const int64_t ts = store::UnixMillis(e.Time);
    auto ins = c->Prepare(
        "INSERT INTO queries (ts, domain, qtype, client, action, list_id, list, rule, elapsed_us) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '', ?8)");
    (*ins)->Bind(1, ts).Bind(2, e.Domain).Bind(3, int64_t{e.QType}).Bind(4, e.Client).Bind(5, e.Action);
    (*ins)->Bind(6, e.ListID).Bind(7, e.ListName).Bind(8, e.Elapsed.Nanoseconds() / 1000);
    if (!(*ins)->Run()) return false;
    rollup[{ts / store::kHourMillis, e.Action, e.ListID, e.ListName, e.Domain}]++;
  }
  for (const auto& [k, n] : rollup) {
    auto ins = c->Prepare("INSERT INTO rollup (hour, action, list_id, list, domain, count) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    (*ins)->Bind(1, std::get<0>(k)).Bind(2, std::get<1>(k)).Bind(3, std::get<2>(k)).Bind(4, std::get<3>(k));
    (*ins)->Bind(5, std::get<4>(k)).Bind(6, n);
    if (!(*ins)->Run()) return false;
  }
  return Run(*c, fmt::format("INSERT OR REPLACE INTO totals (key, count) VALUES ('total', {}), ('blocked', {})", rows,
                             (rows + 5) / 6)) &&
         Run(*c, "COMMIT") &&
         Run(*c,
             "CREATE INDEX queries_ts ON queries (ts); CREATE INDEX queries_action_ts ON queries (action, ts); "
             "CREATE INDEX queries_blocked_domain ON queries (domain) WHERE action = 'block'; "
             "DELETE FROM meta WHERE key IN ('tallies', 'tallies_mark')") &&
         c->Close().has_value();
}

// Whether the file's rows are all there (the bulk part ended) and its
// tallies built in their own file (not inside the database, as an older
// engine kept them).
inline bool Complete(const std::string& path, bool* tallied) {
  auto c = store::sqlite::Conn::Open(store::sqlite::FileURI(path, "mode=ro"), {.read_only = true});
  if (!c) return false;
  auto q = (*c)->Prepare("SELECT (SELECT count(*) FROM sqlite_master WHERE name = 'queries_blocked_domain'), "
                         "(SELECT count(*) FROM sqlite_master WHERE name = 'tally_totals')");
  auto row = q ? (*q)->Step() : Result<bool>(false);
  const bool ok = row && *row && (*q)->Int(0) == 1;
  *tallied = false;
  const std::string tallies = store::TalliesPath(path);
  if (!ok || (*q)->Int(1) != 0 || !std::filesystem::exists(tallies)) return ok;
  auto t = store::sqlite::Conn::Open(store::sqlite::FileURI(tallies, "mode=ro"), {.read_only = true});
  if (!t) return ok;
  auto k = (*t)->Prepare("SELECT count(*) FROM meta WHERE key = 'tallies'");
  auto krow = k ? (*k)->Step() : Result<bool>(false);
  *tallied = krow && *krow && (*k)->Int(0) == 1;
  return ok;
}

}  // namespace statsdb_detail

// The path of a statistics database of rows lookups under build/bench-data,
// made now unless a recent one is there; empty when it could not be made.
inline std::string CachedStatsDatabase(const std::string& buildDir, int64_t rows) {
  const std::string dir = buildDir + "/bench-data";
  const std::string path = fmt::format("{}/stats-{}.db", dir, rows);
  struct stat st {};
  bool tallied = false;
  const bool fresh = ::stat(path.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime < 12 * 3600 &&
                     statsdb_detail::Complete(path, &tallied);
  if (fresh && tallied) return path;
  const Time t0 = Time::Now();
  if (!fresh) {
    std::filesystem::create_directories(dir);
    for (const char* suffix : {"", "-wal", "-shm", "-journal", "-tallies", "-tallies-wal", "-tallies-shm"}) {
      std::filesystem::remove(path + suffix);
    }
    // The schema, as the engine makes it.
    if (!store::Store::Open({.Path = path})) return "";
    if (!statsdb_detail::BulkRows(path, rows)) return "";
  }
  const Time t1 = Time::Now();
  // The engine's next start: the migration builds the tallies.
  auto s = store::Store::Open({.Path = path, .Retention = Hour * 24 * 31, .MaxRows = rows});
  if (!s) {
    std::fprintf(stderr, "migrating: %s\n", s.error().Message().c_str());
    return "";
  }
  (void)(*s)->Close();
  if (!statsdb_detail::Complete(path, &tallied) || !tallied) {
    std::fprintf(stderr, "the tallies were not built\n");
    return "";
  }
  std::fprintf(stderr, "made %lld rows in %.0f s, built or moved the tallies in %.0f s (%.0f MB, tallies %.0f MB)\n",
               static_cast<long long>(rows), (t1 - t0).Seconds(), (Time::Now() - t1).Seconds(),
               static_cast<double>(std::filesystem::file_size(path)) / 1e6,
               static_cast<double>(std::filesystem::file_size(store::TalliesPath(path))) / 1e6);
  return path;
}

}  // namespace brisel::bench
