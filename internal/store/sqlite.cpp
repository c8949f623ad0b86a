#include "internal/store/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "internal/store/shared_map.h"

namespace brisel::store::sqlite {

Error LastError(sqlite3* db, int code) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return Error(msg ? msg : sqlite3_errstr(code)).WithDetail(Code{code});
}

std::string FileURI(std::string_view path, std::string_view params) {
  std::string uri = "file:";
  for (char c : path) {
    switch (c) {
      case '\\': uri += '/'; break;
      case '%': uri += "%25"; break;
      case '?': uri += "%3f"; break;
      case '#': uri += "%23"; break;
      default: uri += c;
    }
  }
  if (!params.empty()) {
    uri += '?';
    uri += params;
  }
  return uri;
}

Stmt::~Stmt() { sqlite3_finalize(s_); }

Stmt& Stmt::Bind(int idx, int64_t v) {
  sqlite3_bind_int64(s_, idx, v);
  return *this;
}

Stmt& Stmt::Bind(int idx, std::string_view v) {
  // An empty view may have a null data pointer, which SQLite reads as NULL.
  sqlite3_bind_text64(s_, idx, v.empty() ? "" : v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Result<bool> Stmt::Step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(LastError(db_, rc));
}

Status Stmt::Run() {
  for (;;) {
    auto r = Step();
    if (!r) return Fail(r.error());
    if (!*r) return Ok();
  }
}

int64_t Stmt::Int(int col) const { return sqlite3_column_int64(s_, col); }

std::string_view Stmt::Text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  if (!p) return {};
  return {p, static_cast<size_t>(sqlite3_column_bytes(s_, col))};
}

bool Stmt::IsNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

void Stmt::Reset() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

Result<std::unique_ptr<Conn>> Conn::Open(const std::string& uri, const OpenOptions& opts) {
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  flags |= opts.read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* db = nullptr;
  // Every connection goes through the shared map's layer: it serves a
  // read-only connection's pages from one map of each file, and it must
  // know of every connection to a file so as never to close a descriptor
  // of one while another may hold a lock on it (shared_map.h).
  int rc = sqlite3_open_v2(uri.c_str(), &db, flags, SharedMapVfs());
  if (rc != SQLITE_OK) {
    Error err = LastError(db, rc);
    sqlite3_close_v2(db);
    return Fail(err);
  }
  sqlite3_extended_result_codes(db, 1);
  auto c = std::unique_ptr<Conn>(new Conn(db));
  sqlite3_progress_handler(db, 1000, &Conn::Progress, c.get());
  return c;
}

Conn::~Conn() {
  if (db_) (void)Close();
}

Status Conn::Exec(const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return Ok();
  Error err = Error(msg ? msg : sqlite3_errstr(rc)).WithDetail(Code{rc});
  sqlite3_free(msg);
  return Fail(err);
}

Result<Use> Conn::Prepare(const std::string& sql) {
  auto it = stmts_.find(sql);
  if (it == stmts_.end()) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(s);
      return Fail(LastError(db_, rc));
    }
    it = stmts_.emplace(sql, std::make_unique<Stmt>(db_, s)).first;
  }
  return Use(it->second.get());
}

int64_t Conn::LastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Conn::Changes() const { return sqlite3_changes64(db_); }

void Conn::Limit(const Context* ctx, Time deadline) {
  ctx_ = ctx;
  deadline_ = deadline;
  until_.reset();
}

void Conn::Limit(const Context* ctx, Until until) {
  ctx_ = ctx;
  deadline_ = Time();
  until_ = until;
}

void Conn::Unlimit() {
  ctx_ = nullptr;
  deadline_ = Time();
  until_.reset();
}

void Conn::Beside(std::function<void()> fn, std::chrono::milliseconds every, std::chrono::milliseconds busyWait) {
  beside_ = std::move(fn);
  besideEvery_ = every;
  busyWait_ = busyWait;
  besideLast_ = std::chrono::steady_clock::now();
  if (beside_) {
    sqlite3_busy_handler(db_, &Conn::Busy, this);
  } else {
    sqlite3_busy_timeout(db_, static_cast<int>(busyWait.count()));
  }
}

void Conn::beside() {
  const auto now = std::chrono::steady_clock::now();
  if (now - besideLast_ < besideEvery_) return;
  besideLast_ = now;
  beside_();
}

int Conn::Busy(void* self, int count) {
  auto* c = static_cast<Conn*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) c->busySince_ = now;
  if (now - c->busySince_ >= c->busyWait_) return 0;
  if (c->ctx_ && c->ctx_->Done()) return 0;
  c->beside();
  // Short naps, so what runs beside the wait keeps its pace.
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
      c->besideEvery_ / 2 + std::chrono::milliseconds(1), std::chrono::milliseconds(5)));
  return 1;
}

int Conn::Progress(void* self) {
  auto* c = static_cast<Conn*>(self);
  if (c->beside_) c->beside();
  if (c->ctx_ && c->ctx_->Done()) return 1;
  if (!c->deadline_.IsZero() && !Time::Now().Before(c->deadline_)) return 1;
  if (c->until_ && Passed(*c->until_)) return 1;
  return 0;
}

Status Conn::Close() {
  stmts_.clear();
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    Error err = LastError(db_, rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return Fail(err);
  }
  db_ = nullptr;
  return Ok();
}

}  // namespace brisel::store::sqlite
