// The statistics databases of the benchmarks, in four shapes of traffic.
// A month of a busy machine (Traffic::kMonth): 30 days, one in six lookups
// blocked, most blocks attributed to a list, 2,000 sites and 1,261 blocked
// names. A week with a long tail of names (Traffic::kWeek): 7 days, 200,000
// real names from the shared data folder (a sixth of them blocked names,
// from blocked-domains.txt; the rest from allowed-domains.txt, some under
// "www."), each lookup drawing its name by popularity (Zipf, exponent 1:
// the r-th name is looked up about 1/r as often as the first), one in six
// lookups blocked, 40 clients. The long tail of a machine in use for eight
// days (Traffic::kTail): the same, over 8 days, with a quarter of the
// names blocked names and one lookup in four blocked. The same eight days
// ended 25 hours ago, and since then only the first hour after the
// machine was off (Traffic::kTailSparse): 2,000 lookups in the last hour,
// their blocks of the five most blocked names alone, so the last day
// holds fewer than ten blocked names.
// Four shapes of histories a machine builds that the long tail does not
// show, each of synthetic site names, one lookup in six blocked: 500,000
// sites of about ten lookups each, spread evenly over 7 days
// (Traffic::kSpread); 30 days over 50,000 sites whose last 7 days are all
// blocked (Traffic::kBlockedWeek); 30 days over 100,000 sites ending 25
// hours ago, then 10 lookups in the last day (Traffic::kStale); one name
// for nine lookups in ten and 20,000 others, over 7 days
// (Traffic::kOneName). A dense day (Traffic::kDenseDay): all 5,000,000
// lookups within the last 24 hours, half of them of 2,000 popular sites,
// the other half of a tail of a million names, so the day holds nearly a
// million names. The sites spread evenly over a week, ended 20 hours ago,
// the machine off since (Traffic::kNightOff).
// MakeStatsDatabase writes rows through the store's own writer, a chunk
// at a time so the bounded queue never drops one. CachedStatsDatabase
// makes millions of rows at SQLite's bulk speed (the query log and its
// rollup in a few large transactions, as the writer would leave them),
// lets the store's migration build the tallies from them as it does for
// an existing database, and keeps the file under build/bench-data for the
// next run.
// Thread safety: call from one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <chrono>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/store/sqlite.h"
#include "internal/store/store.h"
#include "internal/store/tally_windows.h"
#include "internal/store/writer.h"

namespace brisel::bench {

// The shapes of traffic (see above), with the names --shape takes.
enum class Traffic { kMonth, kWeek, kTail, kTailSparse, kSpread, kBlockedWeek, kStale, kOneName, kDenseDay, kNightOff };
struct ShapeName {
  Traffic traffic;
  const char* name;
};
inline constexpr ShapeName kShapes[] = {
    {Traffic::kMonth, "month"},   {Traffic::kWeek, "week"},         {Traffic::kTail, "tail"},
    {Traffic::kTailSparse, "sparse"}, {Traffic::kSpread, "spread"}, {Traffic::kBlockedWeek, "blockedweek"},
    {Traffic::kStale, "stale"},   {Traffic::kOneName, "onename"},   {Traffic::kDenseDay, "denseday"},
    {Traffic::kNightOff, "nightoff"}};

inline const char* NameOf(Traffic t) {
  for (const ShapeName& s : kShapes) {
    if (s.traffic == t) return s.name;
  }
  return "?";
}

// The shape --shape month|week|tail|sparse names among a benchmark's
// arguments, else the one given.
inline Traffic TrafficOf(int argc, char** argv, Traffic otherwise) {
  for (int i = 1; i + 1 < argc; i++) {
    if (std::strcmp(argv[i], "--shape") != 0) continue;
    for (const ShapeName& s : kShapes) {
      if (std::strcmp(argv[i + 1], s.name) == 0) return s.traffic;
    }
  }
  return otherwise;
}

inline bool IsLongTail(Traffic t) {
  return t == Traffic::kWeek || t == Traffic::kTail || t == Traffic::kTailSparse;
}

// How long before now a shape's traffic ends.
inline Duration EndsAgo(Traffic t) { return t == Traffic::kNightOff ? Hour * 20 : Duration(); }

// The four shapes of synthetic sites that the long tail does not show.
inline constexpr Traffic kOtherShapes[] = {Traffic::kSpread, Traffic::kBlockedWeek, Traffic::kStale, Traffic::kOneName};

namespace statsdb_detail {

// A fixed scramble of a number (splitmix64): the same draws on every run.
inline uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A share of names in popularity order: the names, and the running sums
// of their weights 1/r, to draw one by a number below the last sum.
struct Ranked {
  std::vector<std::string> names;
  std::vector<double> sums;
  const std::string& Draw(uint64_t bits) const {
    const double u = static_cast<double>(bits >> 11) / static_cast<double>(uint64_t{1} << 53) * sums.back();
    const size_t r = static_cast<size_t>(std::upper_bound(sums.begin(), sums.end(), u) - sums.begin());
    return names[std::min(r, names.size() - 1)];
  }
};

// The long tail's names: a share of blocked names, the rest allowed ones,
// each share scrambled into a popularity order that owes nothing to the
// alphabet.
struct LongTail {
  Ranked blocked, allowed;
  bool ok = false;
};

inline std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

inline Ranked RankOf(std::vector<std::string> names, size_t n, uint64_t seed) {
  for (size_t i = names.size(); i > 1; i--) std::swap(names[i - 1], names[Mix(seed + i) % i]);
  names.resize(std::min(n, names.size()));
  Ranked r;
  r.names = std::move(names);
  double sum = 0;
  for (size_t i = 0; i < r.names.size(); i++) r.sums.push_back(sum += 1.0 / static_cast<double>(i + 1));
  return r;
}

inline constexpr size_t kTailNames = 200'000;
inline constexpr int kTailClients = 40;
// The lookups of the last hour of the sparse shape, and its blocked names.
inline constexpr int64_t kSparseLookups = 2'000;
inline constexpr size_t kSparseBlockedNames = 5;

// One lookup in blockedEvery is blocked, and as large a share of the
// names are blocked names.
inline int64_t BlockedEvery(Traffic t) {
  return t == Traffic::kTail || t == Traffic::kTailSparse ? 4 : 6;
}

inline LongTail MakeTail(size_t blockedNames) {
  const char* d = std::getenv("BRISEL_DATA_DIR");
  const std::string dir = d != nullptr && *d != '\0' ? d : std::string(BRISEL_SOURCE_DIR) + "/../shared/data";
  LongTail t;
  std::vector<std::string> blocked = Lines(dir + "/blocked-domains.txt");
  std::vector<std::string> allowed = Lines(dir + "/allowed-domains.txt");
  // More allowed names than the list holds: some sites looked up under
  // "www." too, as browsers do.
  const size_t want = kTailNames - blockedNames;
  for (size_t i = 0, n = allowed.size(); allowed.size() < want && i < n; i++) allowed.push_back("www." + allowed[i]);
  if (blocked.size() < blockedNames || allowed.size() < want) {
    std::fprintf(stderr, "the long tail needs blocked-domains.txt and allowed-domains.txt in %s\n", dir.c_str());
    return t;
  }
  t.blocked = RankOf(std::move(blocked), blockedNames, 1);
  t.allowed = RankOf(std::move(allowed), want, 2);
  t.ok = true;
  return t;
}

inline const LongTail& TailNames(Traffic traffic) {
  if (BlockedEvery(traffic) == 6) {
    static const LongTail week = MakeTail(kTailNames / 6);
    return week;
  }
  static const LongTail tail = MakeTail(kTailNames / 4);
  return tail;
}

inline Duration SpanOf(Traffic t) {
  if (t == Traffic::kMonth || t == Traffic::kBlockedWeek || t == Traffic::kStale) return Hour * 24 * 30;
  if (t == Traffic::kSpread || t == Traffic::kOneName || t == Traffic::kNightOff) return Hour * 24 * 7;
  if (t == Traffic::kDenseDay) return Hour * 24;
  return Hour * 24 * (t == Traffic::kWeek ? 7 : 8);
}

// The lookups of the last day of the stale shape.
inline constexpr int64_t kStaleLastDay = 10;

// Row i of n of one of the four other shapes: its time, name and whether
// it is blocked.
inline void OtherShape(decision::Event& e, int64_t i, int64_t rows, Time now, Traffic traffic) {
  const Duration span = SpanOf(traffic);
  const uint64_t bits = Mix(static_cast<uint64_t>(i) + 77);
  bool blocked = i % 6 == 0;
  uint64_t site = 0;
  switch (traffic) {
    case Traffic::kSpread:
    case Traffic::kNightOff: site = bits % 500'000; break;
    case Traffic::kBlockedWeek:
      site = bits % 50'000;
      blocked = blocked || i >= rows / 30 * 23;
      break;
    case Traffic::kStale: {
      site = bits % 100'000;
      const int64_t history = rows - kStaleLastDay;
      e.Time = i < history ? now - Hour * 25 - span + span / history * i
                           : now - Hour * 23 + Hour * 2 * (i - history);
      break;
    }
    case Traffic::kDenseDay:
      // Half popular, half the tail: "s" sites and "t" names.
      site = bits % 2 == 0 ? bits / 2 % 2'000 : 1'000'000 + bits / 2 % 1'000'000;
      break;
    default: site = bits % 10 == 0 ? bits / 10 % 20'000 + 1 : 0; break;
  }
  e.Domain = site == 0 && traffic == Traffic::kOneName ? "www.popular.test"
             : site >= 1'000'000                       ? fmt::format("www.t{}.test", site - 1'000'000)
                                                       : fmt::format("www.s{}.test", site);
  e.Action = blocked ? "block" : "none";
  e.Client = fmt::format("192.168.1.{}", Mix(bits) % 23 + 2);
}

}  // namespace statsdb_detail

// The event of row i of n, ending at now.
inline decision::Event StatsEvent(int64_t i, int64_t rows, Time now, Traffic traffic = Traffic::kMonth) {
  using namespace statsdb_detail;
  const Duration span = SpanOf(traffic);
  decision::Event e;
  now = now - EndsAgo(traffic);
  e.Time = now - span + span / rows * i;
  const bool blocked = i % BlockedEvery(traffic) == 0;
  // The sparse shape: the history ended 25 hours ago, before the hour
  // that holds the start of the last day; its last rows are the last hour's.
  const int64_t lastHour = traffic == Traffic::kTailSparse ? i - (rows - kSparseLookups) : -1;
  if (traffic == Traffic::kTailSparse) {
    const int64_t history = rows - kSparseLookups;
    e.Time = lastHour >= 0 ? now - Hour + Hour / kSparseLookups * lastHour : now - Hour * 25 - span + span / history * i;
  }
  if (IsLongTail(traffic)) {
    const uint64_t bits = Mix(static_cast<uint64_t>(i));
    const auto& tail = TailNames(traffic);
    e.Domain = (blocked ? tail.blocked : tail.allowed).Draw(bits);
    if (blocked && lastHour >= 0) e.Domain = tail.blocked.names[bits % kSparseBlockedNames];
    e.Client = fmt::format("192.168.1.{}", Mix(bits) % kTailClients + 2);
  } else {
    e.Domain = blocked ? fmt::format("ads{}.tracker{}.test", i % 97, i % 13) : fmt::format("www.site{}.test", i % 2000);
    e.Client = fmt::format("192.168.1.{}", i % 23 + 2);
  }
  e.Action = blocked ? "block" : "none";
  if (traffic != Traffic::kMonth && !IsLongTail(traffic)) OtherShape(e, i, rows, now, traffic);
  const bool listed = e.Action == "block";
  e.QType = i % 3 == 0 ? 28 : 1;
  e.ListID = listed ? (i % 5 == 0 ? 2001 : 7) : 0;
  e.ListName = listed && i % 5 != 0 ? "Trackers" : "";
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
inline bool BulkRows(const std::string& path, int64_t rows, Traffic traffic) {
  auto c = std::move(*store::sqlite::Conn::Open(store::sqlite::FileURI(path, ""), {}));
  for (const char* p : {"PRAGMA journal_mode = DELETE", "PRAGMA synchronous = OFF", "PRAGMA cache_size = -1000000",
                        "DROP INDEX queries_ts", "DROP INDEX queries_action_ts", "DROP INDEX queries_blocked_domain"}) {
    if (!Run(*c, p)) return false;
  }
  using Key = std::tuple<int64_t, std::string, int64_t, std::string, std::string>;
  std::map<Key, int64_t> rollup;
  int64_t blocked = 0;
  const Time now = Time::Now();
  for (int64_t i = 0; i < rows; i++) {
    if (i % 1'000'000 == 0 && !Run(*c, i == 0 ? "BEGIN" : "COMMIT; BEGIN")) return false;
    const decision::Event e = StatsEvent(i, rows, now, traffic);
    const int64_t ts = store::UnixMillis(e.Time);
    auto ins = c->Prepare(
        "INSERT INTO queries (ts, domain, qtype, client, action, list_id, list, rule, elapsed_us) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '', ?8)");
    (*ins)->Bind(1, ts).Bind(2, e.Domain).Bind(3, int64_t{e.QType}).Bind(4, e.Client).Bind(5, e.Action);
    (*ins)->Bind(6, e.ListID).Bind(7, e.ListName).Bind(8, e.Elapsed.Nanoseconds() / 1000);
    if (!(*ins)->Run()) return false;
    rollup[{ts / store::kHourMillis, e.Action, e.ListID, e.ListName, e.Domain}]++;
    blocked += e.Action == "block" ? 1 : 0;
  }
  for (const auto& [k, n] : rollup) {
    auto ins = c->Prepare("INSERT INTO rollup (hour, action, list_id, list, domain, count) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    (*ins)->Bind(1, std::get<0>(k)).Bind(2, std::get<1>(k)).Bind(3, std::get<2>(k)).Bind(4, std::get<3>(k));
    (*ins)->Bind(5, std::get<4>(k)).Bind(6, n);
    if (!(*ins)->Run()) return false;
  }
  return Run(*c, fmt::format("INSERT OR REPLACE INTO totals (key, count) VALUES ('total', {}), ('blocked', {})", rows,
                             blocked)) &&
         Run(*c, "COMMIT") &&
         Run(*c,
             "CREATE INDEX queries_ts ON queries (ts); CREATE INDEX queries_action_ts ON queries (action, ts); "
             "CREATE INDEX queries_blocked_domain ON queries (domain) WHERE action = 'block'; "
             "DELETE FROM meta WHERE key IN ('tallies', 'tallies_mark')") &&
         c->Close().has_value();
}

// Whether the file's rows are all there (the bulk part ended) and its
// tallies built in their own file (not inside the database, as an older
// engine kept them); *newest gets the newest row's Unix milliseconds.
inline bool Complete(const std::string& path, bool* tallied, int64_t* newest) {
  auto c = store::sqlite::Conn::Open(store::sqlite::FileURI(path, "mode=ro"), {.read_only = true});
  if (!c) return false;
  auto q = (*c)->Prepare("SELECT (SELECT count(*) FROM sqlite_master WHERE name = 'queries_blocked_domain'), "
                         "(SELECT count(*) FROM sqlite_master WHERE name = 'tally_totals'), "
                         "(SELECT coalesce(max(ts), 0) FROM queries)");
  auto row = q ? (*q)->Step() : Result<bool>(false);
  const bool ok = row && *row && (*q)->Int(0) == 1;
  *newest = ok ? (*q)->Int(2) : 0;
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

// The path of a statistics database of rows lookups of the given traffic
// under build/bench-data, made now unless one whose newest row is under
// half a day old is there (the screens read the last hours), then opened
// as the engine's next start opens it; empty when it could not be made.
inline std::string CachedStatsDatabase(const std::string& buildDir, int64_t rows,
                                       Traffic traffic = Traffic::kMonth) {
  const std::string dir = buildDir + "/bench-data";
  const std::string shape = traffic == Traffic::kMonth ? "" : fmt::format("{}-", NameOf(traffic));
  const std::string path = fmt::format("{}/stats-{}{}.db", dir, shape, rows);
  if (IsLongTail(traffic) && !statsdb_detail::TailNames(traffic).ok) return "";
  bool tallied = false;
  int64_t newest = 0;
  const bool fresh = std::filesystem::exists(path) && statsdb_detail::Complete(path, &tallied, &newest) &&
                     store::UnixMillis(Time::Now() - EndsAgo(traffic)) - newest < 12 * store::kHourMillis;
  const Time t0 = Time::Now();
  if (!fresh) {
    std::filesystem::create_directories(dir);
    for (const char* suffix : {"", "-wal", "-shm", "-journal", "-tallies", "-tallies-wal", "-tallies-shm"}) {
      std::filesystem::remove(path + suffix);
    }
    // The schema, as the engine makes it.
    if (!store::Store::Open({.Path = path})) return "";
    if (!statsdb_detail::BulkRows(path, rows, traffic)) return "";
  }
  const Time t1 = Time::Now();
  // The engine's next start: the migration builds the tallies, and gives a
  // kept file what a newer engine adds to them, once.
  auto s = store::Store::Open({.Path = path, .Retention = Hour * 24 * 31, .MaxRows = rows});
  if (!s) {
    std::fprintf(stderr, "migrating: %s\n", s.error().Message().c_str());
    return "";
  }
  (*s)->Flush();  // the tallies are built behind the open
  (void)(*s)->Close();
  if (!statsdb_detail::Complete(path, &tallied, &newest) || !tallied) {
    std::fprintf(stderr, "the tallies were not built\n");
    return "";
  }
  if (fresh && (Time::Now() - t1).Seconds() < 1) return path;
  std::fprintf(stderr, "made %lld rows in %.0f s, built or moved the tallies in %.0f s (%.0f MB, tallies %.0f MB)\n",
               static_cast<long long>(rows), (t1 - t0).Seconds(), (Time::Now() - t1).Seconds(),
               static_cast<double>(std::filesystem::file_size(path)) / 1e6,
               static_cast<double>(std::filesystem::file_size(store::TalliesPath(path))) / 1e6);
  return path;
}

// How a benchmark's program meets the database: with the engine's
// windows where a running engine keeps them (kRunning), or at the
// engine's start, the program's calls made at once, after the machine was
// off since the traffic ended (kAfterOff: the windows where the engine
// left them then) or after an engine stopped between building the
// tallies and summing their windows (kNoWindows).
// kMidMove: the engine running, its windows ten minutes behind the
// calls, as while its writer moves them at a ten-minute mark.
enum class Start { kRunning, kAfterOff, kNoWindows, kMidMove };

// A database a benchmark reads: its lookups and shape, the machine's time
// zone, how the engine left it, and its label.
struct StatsFile {
  int64_t rows;
  Traffic traffic;
  std::string label;
  std::string zone = "America/New_York";
  Start start = Start::kRunning;
};

inline std::string LabelOf(int64_t rows, Traffic traffic) {
  const std::string size = rows % 1'000'000 == 0 ? fmt::format("{}M", rows / 1'000'000)
                                                 : fmt::format("{}k", rows / 1'000);
  return size + " " + NameOf(traffic);
}

// Puts the file's windows where the engine that stopped left them
// (StatsFile::start): moved back to when the traffic ended, or removed.
// False (with a note) when that fails.
inline bool LeaveAsStopped(const std::string& path, const StatsFile& f) {
  if (f.start == Start::kRunning) return true;
  auto c = store::sqlite::Conn::Open(store::sqlite::FileURI(path, ""), {});
  if (!c) return false;
  if (!(*c)->Exec(fmt::format("ATTACH DATABASE '{}' AS tallies", store::TalliesPath(path)))) return false;
  const Time stopped = Time::Now() - (f.start == Start::kMidMove ? Minute * 10 : EndsAgo(f.traffic));
  Status st = Ok();
  if (f.start == Start::kNoWindows) st = (*c)->Exec("DELETE FROM tallies.window_sums; DELETE FROM tallies.window_ranges");
  // The writer moves them a slice at a time.
  for (int i = 0; st && f.start != Start::kNoWindows && i < 100'000; i++) {
    auto there = store::WindowsInPlace(**c, stopped);
    if (!there) st = Fail(there.error());
    if (!st || *there) break;
    st = store::AdvanceWindows(**c, stopped);
  }
  if (!st) std::fprintf(stderr, "leaving the windows as stopped: %s\n", st.error().Message().c_str());
  if (auto closed = (*c)->Close(); !closed) {
    std::fprintf(stderr, "leaving the windows as stopped: %s\n", closed.error().Message().c_str());
    return false;
  }
  return st.has_value();
}

// The engine's start on a database left as stopped (StatsFile::start):
// its writer, which moves the windows on (or sums them), runs beside the
// benchmark's calls. seconds() gives the time from the start until the
// windows were in place, once they are (at most waiting for them).
class EngineStart {
 public:
  EngineStart(const std::string& path, const StatsFile& f) {
    if (f.start == Start::kRunning || f.start == Start::kMidMove) return;
    auto s = store::Store::Open({.Path = path, .Retention = Hour * 24 * 31, .MaxRows = f.rows});
    if (!s) {
      std::fprintf(stderr, "the engine's start: %s\n", s.error().Message().c_str());
      return;
    }
    store_ = std::move(*s);
    const auto t0 = std::chrono::steady_clock::now();
    waiter_ = std::thread([this, t0, path] {
      store_->Flush();  // returns once the writer's start is over
      // The writer goes on moving the windows at its ticks.
      for (int i = 0; i < 36'000 && !InPlace(path); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
  }
  ~EngineStart() {
    if (waiter_.joinable()) waiter_.join();
    if (store_) (void)store_->Close();
  }
  // Whether the file's windows are where they belong now.
  static bool InPlace(const std::string& path) {
    auto c = store::sqlite::Conn::Open(store::sqlite::FileURI(path, "mode=ro"), {.read_only = true});
    if (!c || !(*c)->Exec(fmt::format("ATTACH DATABASE '{}' AS tallies", store::TalliesPath(path)))) return false;
    auto there = store::WindowsInPlace(**c, Time::Now());
    return there && *there;
  }

  double seconds() {
    if (waiter_.joinable()) waiter_.join();
    return seconds_;
  }

 private:
  std::unique_ptr<store::Store> store_;
  std::thread waiter_;
  double seconds_ = 0;
};

// The databases of a run: rows of --rows N in the shape of --shape S (the
// shape given by default) when either is given; else seven side by side,
// 50,000 and 5,000,000 lookups of the shape given, 5,000,000 with a sparse
// last day, and 5,000,000 of each of the four other shapes.
inline std::vector<StatsFile> StatsFilesOf(int argc, char** argv, Traffic shape) {
  int64_t rows = 0;
  bool chosen = false;
  std::string zone;
  Start start = Start::kRunning;
  for (int i = 1; i + 1 < argc; i++) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoll(argv[i + 1]), chosen = true;
    if (std::strcmp(argv[i], "--shape") == 0) chosen = true;
    if (std::strcmp(argv[i], "--zone") == 0) zone = argv[i + 1], chosen = true;
    if (std::strcmp(argv[i], "--start") == 0) {
      chosen = true;
      start = std::strcmp(argv[i + 1], "nowindows") == 0 ? Start::kNoWindows
              : std::strcmp(argv[i + 1], "midmove") == 0  ? Start::kMidMove
                                                          : Start::kAfterOff;
    }
  }
  if (chosen) {
    const Traffic t = TrafficOf(argc, argv, shape);
    rows = rows > 0 ? rows : 5'000'000;
    StatsFile f{rows, t, LabelOf(rows, t)};
    if (!zone.empty()) f.zone = zone, f.label += " in " + zone;
    f.start = start;
    if (start == Start::kAfterOff) f.label += ", at the start after the night off";
    if (start == Start::kNoWindows) f.label += ", at the start without windows";
    if (start == Start::kMidMove) f.label += ", the windows ten minutes behind";
    return {f};
  }
  std::vector<StatsFile> out;
  for (auto [rows, t] : {std::pair{int64_t{50'000}, shape}, std::pair{int64_t{5'000'000}, shape},
                         std::pair{int64_t{5'000'000}, Traffic::kTailSparse}}) {
    out.push_back({rows, t, LabelOf(rows, t)});
  }
  for (Traffic t : kOtherShapes) out.push_back({5'000'000, t, LabelOf(5'000'000, t)});
  // A busy day, also where midnight is off the ten minutes and with the
  // windows ten minutes behind; the engine's start after a night off, and
  // after a stop that left no windows.
  out.push_back({5'000'000, Traffic::kDenseDay, LabelOf(5'000'000, Traffic::kDenseDay)});
  out.push_back({5'000'000, Traffic::kDenseDay, LabelOf(5'000'000, Traffic::kDenseDay) + " in Asia/Kathmandu",
                 "Asia/Kathmandu"});
  out.push_back({5'000'000, Traffic::kDenseDay, LabelOf(5'000'000, Traffic::kDenseDay) + ", ten minutes behind",
                 "America/New_York", Start::kMidMove});
  out.push_back({5'000'000, Traffic::kNightOff, LabelOf(5'000'000, Traffic::kNightOff) + ", at the start",
                 "America/New_York", Start::kAfterOff});
  out.push_back({5'000'000, Traffic::kSpread, LabelOf(5'000'000, Traffic::kSpread) + ", at the start without windows",
                 "America/New_York", Start::kNoWindows});
  return out;
}

}  // namespace brisel::bench
