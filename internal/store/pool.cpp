#include "internal/store/pool.h"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/store/tally.h"

namespace brisel::store {
namespace {

// Maps a reader's files whole (see open): those of the schema given
// ("tallies."), or every one attached so far.
std::string MapWhole(std::string_view schema = "") {
  return fmt::format("PRAGMA {}mmap_size = {}", schema, int64_t{1} << 40);
}

}  // namespace

Pool::~Pool() { (void)Close(); }

Pool::Lease::~Lease() {
  if (pool_ && conn_) pool_->put(std::move(conn_));
}

Result<std::unique_ptr<sqlite::Conn>> Pool::open() const {
  // A writer opened after the folder was moved aside would make the files
  // wherever the name now leads; the tallies' file lies beside the
  // database, so its folder is the database's.
  if (!read_only_ && !tallies_.empty()) {
    if (Status st = CheckWritablePath(DirName(tallies_)); !st) return Fail(Wrapf(st.error(), "opening database"));
  }
  // A reader's files are mapped once for all of the process's readers
  // (every connection is opened through the shared map's layer).
  auto c = sqlite::Conn::Open(uri_, {.read_only = read_only_});
  if (!c) return Fail(c.error());
  // The settings every connection carries. Auto-vacuum comes first: on a
  // new file it only takes effect before the first page is written, and
  // switching to the write-ahead journal writes one.
  static const char* const kWritable[] = {
      "PRAGMA auto_vacuum = INCREMENTAL", "PRAGMA journal_mode = WAL",
      "PRAGMA synchronous = NORMAL",      "PRAGMA busy_timeout = 5000",
      "PRAGMA foreign_keys = ON",
  };
  static const char* const kReadOnly[] = {
      "PRAGMA busy_timeout = 5000",
      "PRAGMA query_only = ON",
      // Reads the schema now, so a file that is not a database fails here.
      "SELECT count(*) FROM sqlite_master",
  };
  if (!read_only_) {
    // Also wait for a busy lock while switching to the write-ahead journal.
    if (auto st = (*c)->Exec("PRAGMA busy_timeout = 5000"); !st) return Fail(st.error());
    for (const char* p : kWritable) {
      if (auto st = (*c)->Exec(p); !st) return Fail(st.error());
    }
  } else {
    for (const char* p : kReadOnly) {
      if (auto st = (*c)->Exec(p); !st) return Fail(st.error());
    }
  }
  if (!read_only_) {
    if (!tallies_.empty()) {
      if (auto st = AttachTallies(**c, tallies_, false); !st) return Fail(st.error());
    }
    if (auto st = BoundWriterCache(**c); !st) return Fail(st.error());
  } else {
    // A screen's reads touch a page or two a name in the tallies. Mapped,
    // those pages are read from the system's cache in place instead of
    // copied in by a read call each: map each file whole, through one map
    // the process's readers share (shared_map.h, which also lifts SQLite's
    // own 2 GB cap), so a page a reader touched is in place for the next
    // connection; the tallies' file is mapped as it is attached. A
    // larger page cache would not help: the engine writes every second,
    // and each write empties a reader's cache.
    if (auto st = (*c)->Exec(MapWhole()); !st) return Fail(st.error());
    attachLate(**c);
  }
  return c;
}

Result<Pool::Lease> Pool::Get(const Context& ctx) {
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return Fail(Error("database is closed"));
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      attachLate(*c);
      return Lease(this, std::move(c));
    }
    if (open_ < kMaxOpenConns) break;
    if (auto st = ctx.Err(); !st) return Fail(st.error());
    cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
  open_++;
  lock.unlock();
  auto c = open();
  if (!c) {
    lock.lock();
    open_--;
    cv_.notify_one();
    return Fail(c.error());
  }
  return Lease(this, std::move(*c));
}

void Pool::attachLate(sqlite::Conn& c) const {
  if (!read_only_ || tallies_.empty() || TalliesAttached(c) || !FileExists(tallies_)) return;
  // Mapped as the connection's other files are (an attachment takes no
  // map of its own). A file that cannot be read (damaged, until the
  // engine's next start builds it again) is let go: the reads stay on the
  // rows, and the next lease tries again.
  if (!AttachTallies(c, tallies_, true)) return;
  if (!c.Exec(MapWhole("tallies.")) || !c.Exec("SELECT count(*) FROM tallies.sqlite_master")) {
    (void)c.Exec("DETACH DATABASE tallies");
  }
}

void Pool::put(std::unique_ptr<sqlite::Conn> c) {
  std::unique_lock lock(mu_);
  if (!closed_ && static_cast<int>(idle_.size()) < kMaxIdleConns) {
    idle_.push_back(std::move(c));
  } else {
    open_--;
    lock.unlock();
    (void)c->Close();
    lock.lock();
  }
  cv_.notify_one();
}

Status Pool::Close() {
  std::vector<std::unique_ptr<sqlite::Conn>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    idle.swap(idle_);
    open_ -= static_cast<int>(idle.size());
  }
  std::vector<Error> errs;
  for (auto& c : idle) {
    if (auto st = c->Close(); !st) errs.push_back(st.error());
  }
  return JoinStatus(std::move(errs));
}

}  // namespace brisel::store
