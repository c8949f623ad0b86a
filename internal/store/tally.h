// The screens' running tallies, kept by the writer beside the rollup so a
// screen's question costs the same on a year of history as on a day:
// counts a hour ("hour_counts"), blocks a hour by list ("list_hours"), and
// per name a row a hour with a running count of everything before it
// ("tally_hours", "tally_totals"): the blocked names of the dashboard's top
// list, and the sites of the usage screen with the minutes in which they
// were looked up or blocked. A window's figures for a name are its totals
// less the "before" figures of its first hour in the window, two index
// look-ups instead of a scan of every hour. A name's totals also keep its
// newest hour and that hour's minutes, so a site's window is one look-up;
// an index by time holding the figures of that look-up puts every site's
// first row of a window side by side, a few pages for all the sites.
// The tallies live in a file of their own beside the database (TalliesPath),
// attached to each of the store's connections as "tallies": however long
// the query log grows, a reader's map of that small file reaches them, so
// a screen reads them in place instead of a page at a time.
// Private to the store.
// Thread safety: functions over a connection its caller holds alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/hashing.h"
#include "internal/base/time.h"
#include "internal/decision/decision.h"
#include "internal/store/sqlite.h"
#include "internal/store/store.h"

namespace brisel::store {

// The two kinds of named tallies.
inline constexpr int64_t kTallyBlocked = 1;  // blocked names, by the event's own hour
inline constexpr int64_t kTallySite = 2;     // sites, by the ten minutes of the query-log row

// The meta key whose presence says the tallies are kept.
inline constexpr std::string_view kTallyMetaKey = "tallies";

// The tables and indexes in the attached tallies file, created only if
// missing.
extern const char* const kTallySchema;

// Whether the connection reads kept tallies: their file is attached and
// built, both files carry the same mark (a crash between their commits
// leaves them apart until the engine's next start builds the tallies
// again), and the database holds no tallies of an older layout of its own.
bool HasTallies(sqlite::Conn& c);

// Attaches the tallies file at path as "tallies"; a writer creates it (and
// sets its journal as the database's), a reader attaches it only when it
// exists. Errors are SQLite's.
[[nodiscard]] Status AttachTallies(sqlite::Conn& c, const std::string& path, bool readOnly);

// The page cache of a writing connection, in KiB for each of its two files.
// SQLite's default (about 2 MiB a file) is the engine's largest heap cost
// after its lists and its answer cache once the files outgrow it, and buys
// the writer little: a batch touches the newest pages of each table and
// index and the pages of the names it brings, scattered over a log of up
// to a million rows that no cache of a few MiB holds either; what it misses
// is read from the system's file cache. Half a MiB a file keeps the upper
// levels of each tree and the newest leaves.
inline constexpr int kWriterCacheKiB = 512;

// Whether the tallies' file is attached to the connection.
bool TalliesAttached(sqlite::Conn& c);

// Bounds the page cache of both files of a writing connection (the tallies'
// once attached) at kWriterCacheKiB. Errors are SQLite's.
[[nodiscard]] Status BoundWriterCache(sqlite::Conn& c);

// Deletes the tallies file at path (with its journal) when it is damaged:
// it holds only what the rows give again, and the writer's start builds it
// anew.
void DropDamagedTallies(const std::string& path);

// The writer's start: the tallies' schema in their file; tallies an older
// engine kept inside the database moved into it, once; and the tallies
// built from the rows when they are missing, or when a crash left the two
// files at different batches. Problems are logged: the screens then read
// the rows as before. A build ends early when ctx ends.
void PrepareTallies(sqlite::Conn& c, const Context& ctx);

// Moves the tallies on by one batch in both files, in the caller's
// transaction, so a start can tell whether both saw the same batches.
// Errors: "updating the tallies: <cause>".
[[nodiscard]] Status MarkTallies(sqlite::Conn& c);

// Adds one written batch to the tallies. rowTs gives, for each event, the
// Unix milliseconds of the query-log row that counts it (a folded repeat
// counts at its row's time, as the log reads it). Errors: "updating the
// tallies: <cause>".
[[nodiscard]] Status TallyBatch(sqlite::Conn& c, std::span<const decision::Event> batch,
                                std::span<const int64_t> rowTs, bool noQueryLog);

// Builds the tallies from the rollup and the query log, once, in the
// caller's transaction, and records the meta key. Errors: "building the
// tallies from the existing rows: <cause>".
[[nodiscard]] Status BuildTallies(sqlite::Conn& c);

// After the rollup lost its hours before beforeHour: the tallies' hours
// and the blocked names' hours before it go too, and names left without an
// hour. Errors: "pruning the tallies: <cause>".
[[nodiscard]] Status PruneTallyHours(sqlite::Conn& c, int64_t beforeHour);

// What rows deleted from the query log took from one site's ten minutes:
// lookups (a) and blocks (b), and the minutes they were in (as SlotBit),
// which the site keeps only where a row of it is left.
struct SiteLoss {
  int64_t a = 0, b = 0;
  uint64_t am = 0, bm = 0;
};
// The losses of a deletion, by ten minutes, then by site.
using SlotLosses = std::map<int64_t, TextMap<SiteLoss>>;

// Adds one deleted query-log row (its time, name, whether blocked, and
// its count with repeats) to the losses. sites caches names' sites.
void AddLoss(int64_t ts, std::string_view domain, bool block, int64_t count, TextMap<std::string>* sites,
             SlotLosses* losses);

// After rows went from the query log, in the same transaction: oldest is
// the oldest row the log still holds (none when it is empty). The sites'
// ten minutes before the oldest row's go; those the deleted rows were in
// from the oldest row's on lose what the rows counted, and the minutes
// that no row of the site is left in, as the log reads them after the
// deletion; sites left without a row go. Errors: "pruning the tallies:
// <cause>".
[[nodiscard]] Status PruneTallySites(sqlite::Conn& c, std::optional<int64_t> oldest, const SlotLosses& losses);

// One name's figures of one hour (or ten minutes): lookups (a), blocks (b)
// and the minutes of each as bits (MinuteBit or SlotBit).
struct HourFigures {
  int64_t a = 0, b = 0;
  uint64_t am = 0, bm = 0;
};

// Each site's figures of the query-log rows from `from` up to before `to`
// (within ten minutes; minutes as SlotBit). repeats is the repeat-count
// expression.
[[nodiscard]] Status ReadSiteRows(sqlite::Conn& c, int64_t from, int64_t to, const std::string& repeats,
                                  std::unordered_map<std::string, HourFigures>* out);

// The reads, each over a connection of a database that keeps the tallies;
// errors are SQLite's, for the caller to wrap.
// Lookups and blocks of the hours from `from` up to before `to`.
[[nodiscard]] Result<std::pair<int64_t, int64_t>> HourSums(sqlite::Conn& c, int64_t from, int64_t to);
// Each hour from `from` on with its lookups and blocks; from the rollup
// (of a file without the tallies) when asked.
[[nodiscard]] Result<std::map<int64_t, std::pair<uint64_t, uint64_t>>> HourRows(sqlite::Conn& c, int64_t from,
                                                                               bool rollup = false);
// The most blocked names of the hours from `from` on, as TopBlockedDomains.
[[nodiscard]] Result<std::vector<DomainCount>> TopBlockedFrom(sqlite::Conn& c, int64_t from, int n);
// The lists that blocked most in the hours from `from` on, as TopLists.
[[nodiscard]] Result<std::vector<ListCount>> TopListsFrom(sqlite::Conn& c, int64_t from, int n);
// Every site's activity at or after cutoff (Unix milliseconds), unordered:
// whole ten minutes from the tallies, the part at the cutoff from the
// query log. repeats is the store's repeat-count expression.
[[nodiscard]] Result<std::vector<SiteUsage>> SitesFrom(sqlite::Conn& c, int64_t cutoff, const std::string& repeats);
// The n most active sites at or after cutoff, in MoreActive's order; every
// site unordered, as SitesFrom, when n is zero or less or the file lacks
// the indexes the walks take.
[[nodiscard]] Result<std::vector<SiteUsage>> TopSitesFrom(sqlite::Conn& c, int64_t cutoff, const std::string& repeats,
                                                          int n);
// The usage screen's order of sites: most minutes (looked up and blocked)
// first, then most lookups and blocks, then by name.
struct MoreActive {
  bool operator()(const SiteUsage& a, const SiteUsage& b) const;
};

// The bits of a minute within its hour.
inline uint64_t MinuteBit(int64_t ms) { return uint64_t{1} << (((ms / 60'000) % 60 + 60) % 60); }

// Sites are tallied by ten minutes rather than by the hour (their "hour"
// column holds the ten-minute number): a window starts at any minute, and
// what lies between its start and the next ten minutes is read from the
// query log itself, so the finer the step, the fewer rows that takes.
inline constexpr int64_t kSlotMinutes = 10;
inline constexpr int64_t kSlotMillis = kSlotMinutes * 60'000;
inline int64_t SlotOf(int64_t ms) { return ms / kSlotMillis; }
// The bits of a minute within its ten minutes.
inline uint64_t SlotBit(int64_t ms) { return uint64_t{1} << (((ms / 60'000) % kSlotMinutes + kSlotMinutes) % kSlotMinutes); }

}  // namespace brisel::store
