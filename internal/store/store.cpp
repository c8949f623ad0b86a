#include "internal/store/store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <chrono>
#include <optional>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/layout/layout.h"
#include "internal/platform/folders.h"
#include "internal/platform/thread_priority.h"
#include "internal/store/pool.h"
#include "internal/store/sqlite.h"
#include "internal/store/tally.h"
#include "internal/store/tally_windows.h"
#include "internal/store/writer.h"

namespace brisel::store {
namespace {

constexpr Duration kMigrateTimeLimit = Minute * 5;
// How often the writer takes the queue into its backlog during a long
// statement, and how long a statement waits for another's lock.
constexpr std::chrono::milliseconds kBesideEvery{20};
constexpr std::chrono::milliseconds kBusyWait{5000};
// How often a database locked by another program is tried again.
constexpr Duration kRetryEvery = Second;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS queries (
  id         INTEGER PRIMARY KEY AUTOINCREMENT,
  ts         INTEGER NOT NULL,
  domain     TEXT NOT NULL,
  qtype      INTEGER NOT NULL,
  client     TEXT NOT NULL DEFAULT '',
  action     TEXT NOT NULL,
  list_id    INTEGER NOT NULL DEFAULT 0,
  list       TEXT NOT NULL DEFAULT '',
  rule       TEXT NOT NULL DEFAULT '',
  elapsed_us INTEGER NOT NULL DEFAULT 0,
  repeats    INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS queries_ts ON queries (ts);
CREATE INDEX IF NOT EXISTS queries_action_ts ON queries (action, ts);
CREATE INDEX IF NOT EXISTS queries_blocked_domain ON queries (domain) WHERE action = 'block';
CREATE TABLE IF NOT EXISTS totals (
  key   TEXT PRIMARY KEY,
  count INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS rollup (
  hour    INTEGER NOT NULL,
  action  TEXT NOT NULL,
  list_id INTEGER NOT NULL DEFAULT 0,
  list    TEXT NOT NULL DEFAULT '',
  domain  TEXT NOT NULL DEFAULT '',
  count   INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (hour, action, list_id, domain)
);
CREATE INDEX IF NOT EXISTS rollup_hour ON rollup (hour);
)sql";

constexpr const char* kBackfill =
    "INSERT INTO rollup (hour, action, list_id, list, domain, count) "
    "SELECT ts / 3600000, action, list_id, list, domain, count(*) FROM queries WHERE true "
    "GROUP BY ts / 3600000, action, list_id, list, domain "
    "ON CONFLICT (hour, action, list_id, domain) DO UPDATE SET count = count + excluded.count";

bool HasColumn(sqlite::Conn& c, const std::string& column) {
  auto probe = c.Prepare("SELECT " + column + " FROM queries LIMIT 0");
  if (!probe) return false;
  return (*probe)->Step().has_value();
}

int StoredVersion(sqlite::Conn& c) {
  auto q = c.Prepare("SELECT value FROM meta WHERE key = 'schema_version'");
  if (!q) return 0;
  auto row = (*q)->Step();
  if (!row || !*row) return 0;
  std::string_view v = (*q)->Text(0);
  int n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9' || n > 100000) return 0;
    n = n * 10 + (ch - '0');
  }
  return v.empty() ? 0 : n;
}

// Brings the schema to the current version in one transaction, so a failed
// step leaves the file as it was (a backfill never runs twice).
Status Migrate(sqlite::Conn& c) {
  c.Limit(nullptr, sqlite::Conn::After(kMigrateTimeLimit));
  const int stored = StoredVersion(c);
  auto steps = [&]() -> Status {
    if (auto st = c.Exec(kSchema); !st) return Fail(Wrapf(st.error(), "creating schema"));
    if (!HasColumn(c, "repeats")) {
      auto st = c.Exec("ALTER TABLE queries ADD COLUMN repeats INTEGER NOT NULL DEFAULT 0");
      if (!st) return Fail(Wrapf(st.error(), "adding the repeat count"));
    }
    if (stored < 2) {
      if (auto st = c.Exec(kBackfill); !st) {
        return Fail(Wrapf(st.error(), "summarising the existing query log"));
      }
    }
    auto st = c.Exec(fmt::format(
        "INSERT OR REPLACE INTO meta (key, value) VALUES ('schema_version', '{}')", kSchemaVersion));
    if (!st) return Fail(Wrapf(st.error(), "recording schema version"));
    return Ok();
  };
  Status st = c.Exec("BEGIN IMMEDIATE");
  if (st) {
    st = steps();
    if (st) {
      st = c.Exec("COMMIT");
      if (!st) st = Fail(Wrapf(st.error(), "recording schema version"));
    }
    if (!st) (void)c.Exec("ROLLBACK");
  } else {
    st = Fail(Wrapf(st.error(), "creating schema"));
  }
  c.Unlimit();
  return st;
}

}  // namespace

Config Config::withDefaults() const {
  Config c = *this;
  if (c.Retention <= Duration()) c.Retention = Hour * 24 * 7;
  if (c.FlushInterval <= Duration()) c.FlushInterval = Second;
  if (c.PruneInterval <= Duration()) c.PruneInterval = Minute * 5;
  if (c.PruneTimeLimit <= Duration()) c.PruneTimeLimit = Second * 20;
  if (c.MaxRows <= 0) c.MaxRows = 1'000'000;
  if (c.BufferBytes <= 0) c.BufferBytes = int64_t{6} << 20;
  const int byBytes = static_cast<int>(std::max<int64_t>(1, c.BufferBytes / static_cast<int64_t>(kEventBytes)));
  if (c.BufferSize <= 0 || c.BufferSize > byBytes) c.BufferSize = byBytes;
  if (c.BatchSize <= 0) c.BatchSize = 500;
  if (c.BacklogBytes <= 0) c.BacklogBytes = int64_t{64} << 20;
  return c;
}

Result<std::string> DefaultPath() {
  auto dir = platform::KnownFolderPath(platform::KnownFolder::kRoamingAppData, "Brisel");
  if (!dir) return Fail(Wrapf(dir.error(), "locating config dir"));
  return layout::PathIn(*dir, layout::File::kStatsDatabase);
}

Store::Store(Config cfg)
    : cfg_(std::move(cfg)),
      building_(Context::WithCancel(cfg_.Until)),
      events_(cfg_.ReadOnly ? 1 : static_cast<size_t>(cfg_.BufferSize)) {
  // Wake the writer often enough that the queue never fills while it sleeps.
  wakeEvery_ = static_cast<uint64_t>(
      std::max(1, std::min(cfg_.BatchSize, std::max(1, cfg_.BufferSize / 4))));
}

Result<std::unique_ptr<Store>> Store::Open(Config in) {
  Config cfg = in.withDefaults();
  if (cfg.Path.empty()) return Fail(Error("store: Path is required"));
  if (!cfg.ReadOnly) {
    if (auto st = MakeDirs(DirName(cfg.Path)); !st) {
      return Fail(Wrapf(st.error(), "creating database directory"));
    }
    // Judged at the open and at each connection opened later (pool.cpp):
    // an open connection writes through what it opened, wherever the
    // folder is moved afterwards.
    if (Status st = CheckWritablePath(DirName(cfg.Path)); !st) return Fail(Wrapf(st.error(), "opening database"));
  }
  auto s = std::unique_ptr<Store>(new Store(cfg));
  if (!cfg.ReadOnly) DropDamagedTallies(TalliesPath(cfg.Path));
  s->pool_ = std::make_unique<Pool>(sqlite::FileURI(cfg.Path, cfg.ReadOnly ? "mode=ro" : ""),
                                    cfg.ReadOnly, TalliesPath(cfg.Path));
  auto conn = s->pool_->Get(Context::Background());
  if (!conn && (cfg.ReadOnly || !IsBusy(conn.error()))) return Fail(Wrapf(conn.error(), "opening database"));
  Status migrated = conn ? (cfg.ReadOnly ? Ok() : Migrate(**conn)) : Fail(Wrapf(conn.error(), "opening database"));
  if (!migrated && !IsBusy(migrated.error())) return Fail(migrated.error());
  if (conn) s->repeats_ = HasColumn(**conn, "repeats") ? "repeats" : "0";
  if (cfg.ReadOnly) return s;
  if (migrated) {
    // The tallies are prepared on the writer's thread: a first build reads
    // the whole query log (half a minute at five million rows), and the
    // engine that opens the store answers no DNS until Open returns.
    s->w_ = std::make_unique<Writer>(s->cfg_, std::move(*conn));
  } else {
    // Another program holds the database's lock (a reader of another
    // account can). The writer opens it once it is free, keeping the
    // lookups meanwhile; the statistics need no restart to come back.
    log::Warn("the statistics database is locked by another program; lookups are kept and written once it is free",
              {{"path", cfg.Path}, {"err", migrated.error()}});
  }
  s->done_ = false;
  s->writer_ = std::thread([p = s.get()] { p->run(); });
  return s;
}

bool IsBusy(const Error& err) {
  const sqlite::Code* c = As<sqlite::Code>(err);
  if (!c) return false;
  const int primary = c->value & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool IsDamaged(const Error& err) {
  const sqlite::Code* c = As<sqlite::Code>(err);
  if (!c) return false;
  const int primary = c->value & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

Result<std::string> SetAsideDamaged(const std::string& path, Time now) {
  const CivilTime c = now.UTCCivil();
  const std::string aside = fmt::format("{}.damaged-{:04}{:02}{:02}T{:02}{:02}{:02}Z", path, c.year, c.month, c.day,
                                        c.hour, c.minute, c.second);
  if (Status st = CheckWritablePath(DirName(path)); !st) {
    return Fail(Wrapf(st.error(), "moving the damaged database aside"));
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string from = path + suffix, to = aside + suffix;
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
      return Fail(Wrapf(FromErrno("rename", errno), "moving the damaged database aside"));
    }
  }
  return aside;
}

Result<std::unique_ptr<Store>> Store::OpenRecovering(Config cfg, std::string* setAside) {
  if (setAside) setAside->clear();
  auto s = Open(cfg);
  if (s || cfg.ReadOnly || !IsDamaged(s.error())) return s;
  // Statistics are not worth DNS: keep the damaged file for a look and
  // start a new one.
  auto aside = SetAsideDamaged(cfg.Path, Time::Now());
  if (!aside) return Fail(aside.error());
  log::Error("the statistics database was damaged; it was moved aside and a new one started",
             {{"path", cfg.Path}, {"moved_to", *aside}, {"err", s.error()}});
  if (setAside) *setAside = *aside;
  return Open(cfg);
}

Store::~Store() { (void)Close(); }

namespace {

// text, or its first kMaxEventText bytes ending at a character boundary.
std::string_view Capped(std::string_view text) {
  if (text.size() <= kMaxEventText) return text;
  size_t n = kMaxEventText;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return text.substr(0, n);
}

// Moves the tallies' windows on to now under a time limit (ended early
// by ctx); a failure is logged, the screens then read as before, and the
// next tick tries again.
void MoveWindows(sqlite::Conn& c, const Context& ctx, Duration limit) {
  c.Limit(&ctx, sqlite::Conn::After(limit));
  if (auto st = AdvanceWindows(c, Time::Now()); !st && !ctx.Done()) {
    log::Warn("the statistics screens read their windows the long way", {{"err", st.error()}});
  }
  c.Unlimit();
}

// A thread that takes the queue into the writer's backlog while the
// writer's own thread is held in a long piece of work (the first build of
// the tallies, a move of their windows): between and inside its statements
// alike (a commit's checkpoint, a sort, the work of the build's own code),
// so no lookup waits for it in a full queue.
// Thread safety: Arm from the writer's thread; spill runs on this thread
// only while armed, never at once with the writer's own use of the backlog.
class Spiller {
 public:
  explicit Spiller(std::function<void()> spill) : spill_(std::move(spill)), t_([this] { loop(); }) {}
  ~Spiller() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    t_.join();
  }
  Spiller(const Spiller&) = delete;
  Spiller& operator=(const Spiller&) = delete;

  // Spills every few milliseconds from now on, or (off) no more once this
  // returns.
  void Arm(bool on) {
    std::lock_guard lock(mu_);
    armed_ = on;
    if (on) cv_.notify_all();
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    while (!quit_) {
      if (!armed_) {
        cv_.wait(lock);
        continue;
      }
      spill_();
      cv_.wait_for(lock, std::chrono::milliseconds(10));
    }
  }

  std::function<void()> spill_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false;  // under mu_
  bool quit_ = false;   // under mu_
  std::thread t_;
};

// Copies e into a queue slot, into the buffers the slot already holds.
void CopyInto(const decision::Event& e, bool noQueryLog, decision::Event& slot) {
  slot.Time = e.Time;
  slot.Action = e.Action;
  slot.Elapsed = e.Elapsed;
  slot.ListID = e.ListID;
  slot.QType = e.QType;
  if (noQueryLog) {
    slot.Domain.clear();
    slot.Rule.clear();
    slot.ListName.clear();
    slot.Client.clear();
    return;
  }
  slot.Domain.assign(std::string_view(e.Domain).substr(0, 255));
  slot.Rule.assign(Capped(e.Rule));
  slot.ListName.assign(Capped(e.ListName));
  slot.Client.assign(std::string_view(e.Client).substr(0, 64));
}

}  // namespace

bool Store::push(const decision::Event& e) {
  if (events_.TryPushWith([&](decision::Event& slot) { CopyInto(e, cfg_.NoQueryLog, slot); })) return true;
  notRecorded(1);
  return false;
}

void Store::queued(uint64_t n) {
  if (n == 0) return;
  const uint64_t before = queued_.fetch_add(n, std::memory_order_relaxed);
  // Woken once each time the count passes a multiple of wakeEvery_.
  if ((before + n) / wakeEvery_ != before / wakeEvery_) wake_.release();
}

void Store::Record(decision::Event e) {
  if (cfg_.ReadOnly) return;
  queued(push(e) ? 1 : 0);
}

void Store::RecordBatch(std::span<const decision::Event> events) {
  if (cfg_.ReadOnly) return;
  uint64_t n = 0;
  for (const decision::Event& e : events) n += push(e) ? 1 : 0;
  queued(n);
}

// Niceness alone only shrinks the writer's share: once the scheduler picks
// it, it keeps the processor for a whole time slice (about 3 ms), and a
// serving loop woken by a query waits that long behind it; under a flood
// of queries those waits were the engine's slowest answers. In the idle
// class any woken thread of normal priority takes the processor from it at
// once. While someone waits on the writer (a flush, the close) it leaves
// that class, so on a full machine the wait is not for idle time; a
// process without the right to raise it back keeps it idle, and the wait
// is longer.
void Store::writerClass(bool idle) { platform::IdleClass(writer_, idle); }

void Store::Flush() {
  std::unique_lock lock(flushMu_);
  if (done_) return;
  const uint64_t ticket = ++flushAsked_;
  if (waiters_++ == 0) writerClass(false);
  wake_.release();
  flushCv_.wait(lock, [&] { return done_ || flushDone_ >= ticket; });
  if (--waiters_ == 0 && !done_) writerClass(true);
}

Status Store::Close() {
  std::call_once(closeOnce_, [this] {
    {
      std::lock_guard lock(flushMu_);
      waiters_++;
      if (!done_) writerClass(false);
    }
    stop_.store(true);
    building_.Cancel();
    wake_.release();
    if (writer_.joinable()) writer_.join();
    std::vector<Error> errs;
    w_.reset();  // gives the writer's connection back
    if (pool_) {
      if (auto st = pool_->Close(); !st) errs.push_back(st.error());
    }
    closeStatus_ = errs.empty() ? Ok() : Fail(Wrapf(Error::Join(errs), "closing database"));
  });
  return closeStatus_;
}

bool Store::tallied(sqlite::Conn& c) { return HasTallies(c); }

void Store::prepare() {
  PrepareTallies(w_->Conn(), building_);
  const bool kept = HasTallies(w_->Conn());
  w_->Tallied(kept);
  tallied_.store(kept);
  // Summed afresh when missing: as long as the first build's rows.
  if (kept) MoveWindows(w_->Conn(), building_, Minute * 10);
}

Status Store::Prune(int64_t* deleted) {
  *deleted = 0;
  if (cfg_.ReadOnly) return Ok();
  auto c = pool_->Get(Context::Background());
  if (!c) return Fail(c.error());
  return PruneWith(**c, cfg_, tallied_, {}, deleted);
}

// A damaged page can pass unnoticed at opening and show only when a batch
// is written; every batch after it would fail too. The file is moved aside
// at once, so the next start begins a new database, and writing stops.
// No new file is made while running: this process's connection to the old
// file stays open until it stops, and SQLite removes its journal by name
// when it closes, which would hit a new database's journal at the same path.
void Store::setAsideWhileRunning(const Error& err) {
  damaged_ = true;
  auto aside = SetAsideDamaged(cfg_.Path, Time::Now());
  if (!aside) {
    log::Error("the statistics database is damaged and could not be moved aside; statistics are not recorded",
               {{"path", cfg_.Path}, {"err", err}, {"move_err", aside.error()}});
    return;
  }
  log::Error("the statistics database was found damaged; it was moved aside, statistics are not recorded until "
             "the engine starts again with a new one",
             {{"path", cfg_.Path}, {"moved_to", *aside}, {"err", err}});
}

void Store::notRecorded(uint64_t n) {
  if (n == 0) return;
  dropped_.fetch_add(n, std::memory_order_relaxed);
  const int64_t now = UnixMillis(Time::Now());
  int64_t none = 0;
  (void)firstDrop_.compare_exchange_strong(none, now, std::memory_order_relaxed);
  lastDrop_.store(now, std::memory_order_relaxed);
}

bool Store::openLate(const std::function<void()>& beside) {
  if (w_) return true;
  auto conn = pool_->Get(Context::Background());
  Status st = conn ? Ok() : Fail(Wrapf(conn.error(), "opening database"));
  if (conn) {
    (*conn)->Beside(beside, kBesideEvery, kBusyWait);
    st = Migrate(**conn);
  }
  if (!st) {
    if (!IsBusy(st.error()) && !lateFailed_) {
      lateFailed_ = true;
      log::Error("the statistics database cannot be opened; lookups are kept while it is retried",
                 {{"path", cfg_.Path}, {"err", st.error()}});
    }
    return false;
  }
  w_ = std::make_unique<Writer>(cfg_, std::move(*conn));
  log::Info("the statistics database is free again; statistics are recorded", {{"path", cfg_.Path}});
  return true;
}

void Store::run() {
  using clock = std::chrono::steady_clock;
  // What the writer cannot write yet waits in the backlog, in order: the
  // batch in hand first, then the backlog, then the queue.
  Backlog backlog(static_cast<size_t>(cfg_.BacklogBytes));
  decision::Event spare;
  // Takes the queue into the backlog. It runs beside every long statement
  // of the writer's connection (a build of the tallies or their windows,
  // a prune's piece, a wait for another program's lock), so the queue,
  // a few seconds of lookups, never fills while the writer is busy.
  spill_ = [&] {
    uint64_t refused = 0;
    while (events_.TryPop(spare)) {
      if (!backlog.Push(spare)) refused++;
    }
    notRecorded(refused);
  };
  // The queue goes into the backlog from a thread of its own while the
  // writer builds or moves the tallies, and from the writer's connection
  // beside its other long statements and waits for a lock.
  //
  // The spiller keeps the process's usual priority: it does little, and a
  // full machine must not leave the queue without a taker for seconds.
  Spiller spiller(spill_);
  // Writing is work that can wait: on a full machine the serving loops
  // come first, and what the writer cannot keep up with waits in its
  // backlog, and past that is counted. The lowest priority there is: a step above it still
  // took about a fifth of a core the serving loops shared with it under a
  // flood of queries, which showed in their answer times.
  platform::LowestPriorityForThisThread();
  bool armed = false;
  const std::function<void()> beside = [&] {
    if (!armed) spill_();
  };
  auto aside = [&](const std::function<void()>& work) {
    armed = true;
    spiller.Arm(true);
    work();
    spiller.Arm(false);
    armed = false;
  };
  // Until the database opens (another program held its lock at Open).
  for (;;) {
    bool opened = false;
    aside([&] { opened = stop_.load() || openLate(beside); });
    if (opened) break;
    (void)wake_.try_acquire_for(kRetryEvery.Std());
    spill_();
    std::lock_guard lock(flushMu_);
    flushDone_ = flushAsked_;
    flushCv_.notify_all();
  }
  if (w_) {
    w_->Conn().Beside(beside, kBesideEvery, kBusyWait);
    // Before the idle class: the build is the work the screens wait for,
    // and on a busy machine the idle class might leave it none. Recording
    // goes on meanwhile into the backlog.
    if (!stop_.load()) aside([&] { prepare(); });
  }
  {
    std::lock_guard lock(flushMu_);
    if (waiters_ == 0) platform::IdleClassForThisThread(true);
  }
  const auto flushEvery = cfg_.FlushInterval.Std();
  const auto pruneEvery = cfg_.PruneInterval.Std();
  auto nextFlush = clock::now() + flushEvery;
  // A prune at once: a start is when a lowered row cap or a machine that
  // was off for days leaves the most to delete.
  auto nextPrune = clock::now();
  // While another program holds the database's lock: when to try the
  // batch in hand again. Meanwhile the spiller takes the queue: the writer,
  // in the idle class, may get no turn on a full machine.
  std::optional<clock::time_point> lockedUntil;
  // The size of a prune's next piece, learnt from what the last ones cost.
  int64_t pieceSize = 0;
  // The batch keeps its events from write to write: popping swaps their
  // buffers with the queue's, so neither side allocates once warm.
  std::vector<decision::Event> batch(static_cast<size_t>(cfg_.BatchSize));
  size_t held = 0;
  uint64_t noted = 0;  // of dropped_, handed to the writer for the file

  auto note = [&] {
    const uint64_t d = dropped_.load(std::memory_order_relaxed);
    if (d <= noted || !w_) return;
    w_->NotRecorded(d - noted, firstDrop_.load(std::memory_order_relaxed), lastDrop_.load(std::memory_order_relaxed));
    noted = d;
  };
  auto arm = [&](bool on) {
    if (armed == on) return;
    spiller.Arm(on);
    armed = on;
  };
  // Writes the batch in hand; false when it is kept for a later try (the
  // database is locked by another program).
  auto write = [&]() -> bool {
    if (held == 0) return true;
    const std::span<const decision::Event> some(batch.data(), held);
    note();
    if (damaged_ || !w_) {
      notRecorded(held);
    } else if (auto st = w_->WriteBatch(some); !st) {
      if (IsBusy(st.error())) {
        if (!lockedUntil) {
          log::Warn("the statistics database is locked by another program; lookups are kept and written once it "
                    "is free",
                    {{"events", held}, {"err", st.error()}});
        }
        lockedUntil = clock::now() + kRetryEvery.Std();
        arm(true);
        return false;
      }
      if (IsDamaged(st.error())) {
        setAsideWhileRunning(st.error());
      } else {
        log::Warn("writing query log", {{"events", held}, {"err", st.error()}});
      }
      notRecorded(held);
    } else {
      written_.fetch_add(held, std::memory_order_relaxed);
    }
    held = 0;
    if (lockedUntil) {
      arm(false);
      lockedUntil.reset();
      log::Info("the statistics database is free again; the lookups kept meanwhile are written",
                {{"kept", backlog.Size()}});
    }
    return true;
  };
  // Fills the batch in order (the backlog before the queue) and writes it
  // when full, or also when partly full with all; at most about one
  // queue's worth a call, so ticks still run under a steady stream. While
  // the database is locked, only the batch in hand is tried, when due.
  auto writeSome = [&](bool all) {
    if (lockedUntil && (clock::now() < *lockedUntil || !write())) return;
    const uint64_t most = events_.Capacity() + backlog.Size();
    for (uint64_t taken = 0; taken <= most;) {
      while (held < batch.size() && backlog.Pop(batch[held])) held++, taken++;
      if (backlog.Empty()) {
        while (held < batch.size() && events_.TryPop(batch[held])) held++, taken++;
      }
      if (held == 0 || (held < batch.size() && !all)) return;
      if (!write()) return;
    }
  };

  while (!stop_.load()) {
    const auto deadline = backlog.Empty() || lockedUntil ? std::min(nextFlush, nextPrune) : clock::now();
    (void)wake_.try_acquire_until(lockedUntil ? std::min(deadline, *lockedUntil) : deadline);
    if (stop_.load()) break;
    auto now = clock::now();
    if (now >= nextPrune && !damaged_ && !lockedUntil) {
      // Between its pieces the prune writes what is queued, so recording
      // never waits long behind it, and it ends early when the store closes.
      // The spiller takes the queue during the pieces (the writer, in the
      // idle class, may get no turn in one on a full machine) and leaves
      // the backlog to the writer between them.
      bool unfinished = false;
      const PruneSteps steps{[&] {
                               arm(false);
                               writeSome(true);
                               if (!lockedUntil) arm(true);
                               return !stop_.load() && !lockedUntil;
                             },
                             &unfinished, &pieceSize};
      int64_t rows = 0;
      arm(true);
      Status pruned = PruneWith(w_->Conn(), cfg_, tallied_, steps, &rows);
      if (!lockedUntil) arm(false);
      if (auto st = pruned; !st) {
        log::Warn("pruning query log", {{"err", st.error()}});
      } else if (rows > 0) {
        log::Debug("pruned query log", {{"rows", rows}});
      }
      // A prune that ran out of time goes on at the next tick.
      nextPrune = unfinished ? clock::now() + flushEvery : now + pruneEvery;
    }
    uint64_t asked;
    {
      std::lock_guard lock(flushMu_);
      asked = flushAsked_;
    }
    const bool due = now >= nextFlush || asked > flushDone_;
    writeSome(due);
    if (due) {
      if (!lockedUntil && !damaged_) {
        note();
        if (auto st = w_->NoteNotRecorded(); !st && !IsBusy(st.error())) {
          log::Warn("counting the lookups not recorded", {{"err", st.error()}});
        }
      }
      // Each tick takes the ten minutes that left a window out of it,
      // a few rows; a new period's window starts nearly empty.
      if (tallied_ && !damaged_ && !lockedUntil) aside([&] { MoveWindows(w_->Conn(), building_, Second * 30); });
      nextFlush = clock::now() + flushEvery;
    }
    if (asked > flushDone_) {
      std::lock_guard lock(flushMu_);
      flushDone_ = asked;
      flushCv_.notify_all();
    }
  }
  // The last write: everything kept, unless the lock is still held (one
  // more try at once).
  if (lockedUntil) lockedUntil = clock::now();
  for (;;) {
    writeSome(true);
    if (lockedUntil || (held == 0 && backlog.Empty())) break;
  }
  arm(false);
  if (held > 0 || !backlog.Empty()) {
    uint64_t lost = held + backlog.Size();
    for (decision::Event e; events_.TryPop(e);) lost++;
    notRecorded(lost);
    log::Warn("the statistics database stayed locked by another program; the lookups kept are not recorded",
              {{"events", lost}});
  } else {
    note();
    if (w_ && !damaged_) (void)w_->NoteNotRecorded();
  }
  if (w_) w_->Conn().Beside({}, kBesideEvery, kBusyWait);
  std::lock_guard lock(flushMu_);
  done_ = true;
  flushCv_.notify_all();
}

int64_t Store::SizeBytes() const {
  // The tallies' file is part of the statistics a person keeps: a size
  // without it would understate what clearing them frees.
  int64_t total = 0;
  for (const std::string& file : {cfg_.Path, TalliesPath(cfg_.Path)}) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st {};
      if (::stat((file + suffix).c_str(), &st) == 0) total += st.st_size;
    }
  }
  return total;
}

}  // namespace brisel::store
