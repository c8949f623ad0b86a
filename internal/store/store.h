// The statistics database "brisel.db": every DNS decision the filter hands
// over as an Event, written by one writer thread in batches (query-log rows
// with repeated blocks folded into the first, all-time totals, an hourly
// rollup, and the tallies the screens read: tally.h), pruned by age and row
// count; and the questions that the reports and the interface ask of it.
// Record never waits: events go into a bounded queue and are dropped and
// counted when it is full. What the writer cannot write yet (it builds the
// tallies, another program holds the database's lock) waits in its backlog
// (backlog.h) until it can; what it cannot keep is counted in the file.
// Readers open the same file read-only; SQLite's own locking arbitrates.
// Thread safety: safe for concurrent use. Record is lock-free; the queries
// run on the caller's thread over a pool of at most 4 connections. A
// writable store runs the writer's thread and a spiller thread beside it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/decision/decision.h"
#include "internal/store/backlog.h"
#include "internal/store/queue.h"

namespace brisel::store {

namespace sqlite {
class Conn;
}

inline constexpr int kSchemaVersion = 3;
// The longest rule and list name the store keeps of an event, in bytes;
// a longer one is cut (at a character boundary) as it is queued, so every
// queued event has a size known in advance.
inline constexpr size_t kMaxEventText = 256;
// An event queued at its largest: the record, a 253-byte name, the client's
// address and a cut rule and list name.
inline constexpr size_t kEventBytes = sizeof(decision::Event) + 256 + 64 + 2 * kMaxEventText;

// How a store is opened.
struct Config {
  // The database file; required.
  std::string Path;
  // Query-log rows older than this are pruned, and rollup hours too.
  // Default (zero or negative) 7 days.
  Duration Retention{};
  // The writer writes what it holds at least this often. Default 1 s.
  Duration FlushInterval{};
  // The writer prunes this often. Default 5 min.
  Duration PruneInterval{};
  // How long one prune may take; a prune cut short goes on at the
  // writer's next tick. Default 20 s (tests shorten it to cut one short).
  Duration PruneTimeLimit{};
  // Row cap of the query log. Default 1,000,000.
  int64_t MaxRows = 0;
  // Bytes the event queue may hold, each event counted at its largest
  // (kEventBytes). Default 6 MiB (about 6,000 events).
  int64_t BufferBytes = 0;
  // Capacity of the event queue in events; at most BufferBytes' worth.
  // Default (zero) that many.
  int BufferSize = 0;
  // Events per transaction at most. Default 500.
  int BatchSize = 0;
  // Bytes of events the writer keeps while it cannot write them (the
  // tallies or their windows are being built, another program holds the
  // database's lock), packed; past it they are not recorded, and counted.
  // Default 64 MiB: ten minutes of a thousand lookups a second.
  int64_t BacklogBytes = 0;
  // Open for reading only: no folder, no migration, no writer, events ignored.
  bool ReadOnly = false;
  // Keep no query-log rows and no names: only totals and a rollup without domains.
  bool NoQueryLog = false;
  // A writable store builds the screens' tallies (tally.h) behind Open, on
  // its writer's thread, when the file lacks them; that build ends when
  // this context does (the engine gives its own) or when the store closes,
  // and the next open builds them. Flush waits for it.
  Context Until = Context::Background();

  // This config with every zero or negative field at its default.
  Config withDefaults() const;
};

// Results of the read queries.
struct TotalCounts {
  uint64_t Total = 0, Blocked = 0, Allowed = 0;
};
struct WindowStats {
  Time Oldest;  // smallest retained query time in the window; zero when none
  Time Newest;
  int64_t Rows = 0;
  uint64_t Queries = 0;
  uint64_t Blocked = 0;
};
struct DomainCount {
  std::string Domain;
  int64_t Count = 0;
  bool operator==(const DomainCount&) const = default;
};
struct ListCount {
  std::string List;  // may be empty: show the identifier instead
  int64_t Count = 0;
  int64_t ListID = 0;
  bool operator==(const ListCount&) const = default;
};
struct ClientCount {
  std::string Client;
  int64_t Count = 0;
  bool operator==(const ClientCount&) const = default;
};
// One website's activity; JSON keys "site", "activeMinutes",
// "blockedMinutes", "lookups", "blocked", "first", "last".
struct SiteUsage {
  std::string Site;
  int64_t ActiveMinutes = 0;
  int64_t BlockedMinutes = 0;
  int64_t Lookups = 0;
  int64_t Blocked = 0;
  Time First;
  Time Last;
  // Whether the site was blocked more often than it was looked up otherwise.
  bool Attempted() const { return Lookups < Blocked; }
};
// One query-log row as the interface's activity list reads it.
struct Entry {
  brisel::Time Time;
  std::string Domain, Client, Action, List, Rule;
  Duration Elapsed;
  int64_t ListID = 0;
  uint16_t QType = 0;
  int64_t Repeats = 0;
};
// The lookups the statistics did not record (the writer could not keep up,
// or could not write them): how many, and when the first was. Count 0
// when every lookup was recorded.
struct NotRecorded {
  uint64_t Count = 0;
  Time Since;
  // The latest of them (Since where a file kept only the first).
  Time Last;
};
// One hour of the interface's chart.
struct Bucket {
  Time Hour;
  uint64_t Total = 0;
  uint64_t Blocked = 0;
};

// The per-user database path: "brisel.db" in "Brisel" under the roaming
// application data folder. Error: "locating config dir: <cause>".
[[nodiscard]] Result<std::string> DefaultPath();

// The file beside the database that holds the screens' running tallies:
// the database's path with "-tallies" appended. It holds names as the
// database does, and goes with it wherever the database's access goes.
std::string TalliesPath(std::string_view dbPath);

// Whether an error says the database file is damaged (not a database, or
// corrupt) rather than out of reach.
bool IsDamaged(const Error& err);

// Whether an error says another connection holds the database's lock (busy
// or locked), so the same write may succeed later.
bool IsBusy(const Error& err);

// Moves a damaged database and its "-wal" and "-shm" files aside as
// "<path>.damaged-<time>" (UTC, like 20260102T150405Z), keeping them for a
// look rather than deleting them. Gives the new path. Error: "moving the
// damaged database aside: <cause>".
[[nodiscard]] Result<std::string> SetAsideDamaged(const std::string& path, Time now);

// A name's registrable domain by the public-suffix list (the suffix plus one
// label); the name itself when there is none.
std::string RegistrableDomain(std::string_view name);

class Pool;

class Store final : public decision::Recorder {
 public:
  // Opens (and for a writable store creates and migrates) the database and
  // starts the writer. Errors: "store: Path is required", "creating database
  // directory: <cause>", "opening database: <cause>", and the migration's
  // ("creating schema: <cause>", "adding the repeat count: <cause>",
  // "summarising the existing query log: <cause>", "recording schema version:
  // <cause>"). A writable file that another program holds locked (busy)
  // opens all the same: the writer keeps what is recorded and opens and
  // migrates the file once it is free.
  [[nodiscard]] static Result<std::unique_ptr<Store>> Open(Config cfg);
  // Open for a writable store that survives a damaged file: when the file
  // is not a database or is corrupt, it is moved aside (SetAsideDamaged)
  // and a new one is started; *setAside (may be null) names the moved
  // copy, empty when nothing was moved. Errors: Open's, and the move's.
  [[nodiscard]] static Result<std::unique_ptr<Store>> OpenRecovering(Config cfg, std::string* setAside);
  ~Store() override;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Queues the event without waiting; drops and counts it when the queue is
  // full. Ignored by a read-only store.
  void Record(decision::Event e) override;
  // Record for a batch, waking the writer at most once.
  void RecordBatch(std::span<const decision::Event> events) override;
  // Returns once every event queued before the call is written (or failed),
  // after the tallies' build when one runs, or at once when the writer has
  // ended.
  void Flush();
  // Stops a build of the tallies that is running, writes everything
  // queued, ends the writer, closes the database. Error: "closing
  // database: <cause>". Idempotent.
  [[nodiscard]] Status Close();
  // Deletes query-log rows past the retention or the row cap and old
  // rollup hours; *deleted gets the rows deleted, also alongside an error.
  [[nodiscard]] Status Prune(int64_t* deleted);

  // Lookups this store did not record since it opened (the file's count,
  // NotRecordedSince, adds every earlier start's).
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  uint64_t Written() const { return written_.load(std::memory_order_relaxed); }
  const Config& Cfg() const { return cfg_; }

  // The read queries. A window of zero or less means everything retained;
  // n of zero or less asks for 10 rows, above 10,000 for 10,000.
  // *out gets the counts read so far also alongside an error.
  [[nodiscard]] Status Totals(const Context& ctx, TotalCounts* out) const;
  [[nodiscard]] Result<WindowStats> Window(const Context& ctx, Duration window) const;
  [[nodiscard]] Result<std::vector<DomainCount>> TopBlockedDomains(const Context& ctx,
                                                                   Duration window, int n) const;
  [[nodiscard]] Result<std::vector<DomainCount>> TopQueriedDomains(const Context& ctx,
                                                                   Duration window, int n) const;
  [[nodiscard]] Result<std::vector<ListCount>> TopLists(const Context& ctx, Duration window,
                                                        int n) const;
  [[nodiscard]] Result<std::vector<ClientCount>> TopClients(const Context& ctx, Duration window,
                                                            int n) const;
  // Per-site activity; keeps the first n when 0 < n < sites, else all.
  [[nodiscard]] Result<std::vector<SiteUsage>> Sites(const Context& ctx, Duration window,
                                                     int n) const;
  // The same from the instant from on: a view that worked out its window
  // from its own reading of the clock keeps that window's start exactly.
  [[nodiscard]] Result<std::vector<SiteUsage>> SitesSince(const Context& ctx, Time from, int n) const;

  // The lookups not recorded, as the file counts them (a writer adds its
  // own at its next batch, within a second or so). Error: "reading the
  // count of lookups not recorded: <cause>".
  [[nodiscard]] Result<NotRecorded> NotRecordedSince(const Context& ctx) const;

  // The interface's reads. Prior: the rollup's counts of the window before
  // the window (Rows and Queries the total, times zero); zero counts without
  // a read for a window of zero or less. Error: "reading the previous
  // window: <cause>".
  [[nodiscard]] Result<WindowStats> Prior(const Context& ctx, Duration window) const;
  // One bucket a hour from the hour holding the window's start (24 h when
  // the window is zero or less) to the current hour, hours without rows at
  // zero. Errors: "reading hourly stats: <cause>", "scanning hourly bucket: ...".
  [[nodiscard]] Result<std::vector<Bucket>> Hourly(const Context& ctx, Duration window) const;
  // The newest n query-log rows, newest first (n clamped as above); Repeats
  // 0 on a database without the column. Errors: "reading recent queries:
  // <cause>", "scanning query: ...".
  [[nodiscard]] Result<std::vector<Entry>> Recent(const Context& ctx, int n) const;
  // Blocked rows strictly after since, oldest first, at most n (clamped).
  // Errors: "reading blocked queries: <cause>", "scanning blocked query: ...".
  [[nodiscard]] Result<std::vector<Entry>> BlockedSince(const Context& ctx, Time since, int n) const;
  // The database's and the tallies' files with their -wal and -shm
  // companions; a missing file counts 0.
  int64_t SizeBytes() const;

 private:
  struct FoldKey;
  struct Fold;
  class Writer;

  explicit Store(Config cfg);
  // Record's steps: queue one event (false when dropped), then count what
  // was queued and wake the writer when due.
  bool push(const decision::Event& e);
  void queued(uint64_t n);
  void run();
  // Writer thread only: the connection to write with, the file migrated,
  // when Open found the database locked by another program; false while
  // it still is (or another failure keeps it shut, logged once).
  bool openLate(const std::function<void()>& beside);
  // Counts n events not recorded (the first of them now, when none was).
  void notRecorded(uint64_t n);
  // Writer thread only, before its first batch: the tallies' schema, and
  // their build when the file lacks them.
  void prepare();
  // Whether a read over this connection takes the tallies' road: their
  // file is attached and built. Asked at each read, since the engine may
  // build them while a reader is open.
  static bool tallied(sqlite::Conn& c);
  // Writer thread only: moves a database found damaged while running aside.
  void setAsideWhileRunning(const Error& err);
  [[nodiscard]] Result<std::vector<DomainCount>> topDomains(const Context& ctx, Duration window,
                                                            int n, bool blockedOnly) const;

  Config cfg_;
  std::unique_ptr<Pool> pool_;
  std::string repeats_ = "repeats";  // the repeat-count expression of queries
  // The writer's file keeps the tallies (tally.h): set by the writer once
  // they are built, so each batch and prune keeps them.
  std::atomic<bool> tallied_{false};
  // Ends the tallies' build: with the config's Until, or at Close.
  Context building_;
  BoundedQueue<decision::Event> events_;
  std::atomic<uint64_t> dropped_{0};
  // Unix milliseconds of this store's first lookup not recorded; 0 none.
  std::atomic<int64_t> firstDrop_{0};
  // Unix milliseconds of the latest lookup not recorded; 0 none.
  std::atomic<int64_t> lastDrop_{0};
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> queued_{0};  // successful pushes, to wake the writer
  bool damaged_ = false;             // writer thread only: found damaged, no more writes
  bool lateFailed_ = false;          // writer thread only: openLate logged a failure
  // Writer thread only: takes the queue into the writer's backlog (run).
  std::function<void()> spill_;
  uint64_t wakeEvery_ = 1;

  // Signals to the writer. wake_ is released by Record (now and then), by
  // Flush and by Close; the writer's timed wait on it never loses a signal.
  std::counting_semaphore<(1 << 30)> wake_{0};
  std::atomic<bool> stop_{false};
  std::mutex flushMu_;
  std::condition_variable flushCv_;
  uint64_t flushAsked_ = 0, flushDone_ = 0;  // under flushMu_
  bool done_ = true;                           // under flushMu_: the writer has ended
  int waiters_ = 0;  // under flushMu_: Flush and Close calls waiting on the writer
  // Under flushMu_: the writer thread in the idle scheduling class, or (a
  // caller waits on it) in the normal class at its low niceness.
  void writerClass(bool idle);
  std::once_flag closeOnce_;
  Status closeStatus_;
  std::thread writer_;
  std::unique_ptr<Writer> w_;
};

}  // namespace brisel::store
