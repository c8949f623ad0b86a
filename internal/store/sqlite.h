// A small RAII wrapper over the SQLite C library: one connection (Conn)
// owning its prepared statements, which are prepared once per connection
// and reused; values always reach SQL as bound parameters, never as text
// spliced into a statement. A statement in use is held through a Use that
// resets it when it goes out of scope, so no read transaction stays open.
// Thread safety: a Conn and its statements are confined to one thread at a
// time (the store's pool hands a connection to one user at once).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"

struct sqlite3;
struct sqlite3_stmt;

namespace brisel::store::sqlite {

// The SQLite result code carried as the detail of errors from this wrapper.
struct Code {
  int value = 0;
};

class Stmt {
 public:
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters are numbered from 1.
  Stmt& Bind(int idx, int64_t v);
  Stmt& Bind(int idx, std::string_view v);  // copied by SQLite
  // One step: true when a row is ready, false when the statement is done.
  [[nodiscard]] Result<bool> Step();
  // Steps until done (for statements that return no rows).
  [[nodiscard]] Status Run();
  // Columns of the current row, numbered from 0. A text view lasts until
  // the next Step or Reset.
  int64_t Int(int col) const;
  std::string_view Text(int col) const;
  bool IsNull(int col) const;
  // Rewinds and clears the bindings.
  void Reset();

 private:
  sqlite3* db_;
  sqlite3_stmt* s_;
};

// A statement lent out for one use; resets it on destruction.
class Use {
 public:
  explicit Use(Stmt* s) : s_(s) {}
  ~Use() {
    if (s_) s_->Reset();
  }
  Use(Use&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  Use& operator=(Use&&) = delete;
  Stmt* operator->() const { return s_; }
  Stmt& operator*() const { return *s_; }

 private:
  Stmt* s_;
};

struct OpenOptions {
  bool read_only = false;  // SQLITE_OPEN_READONLY, else read-write-create
};

class Conn {
 public:
  // Opens a database by file URI ("file:/path/x.db"). Nothing is read yet;
  // errors show up at the first statement.
  [[nodiscard]] static Result<std::unique_ptr<Conn>> Open(const std::string& uri,
                                                          const OpenOptions& opts);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs statements without parameters (pragmas, schema).
  [[nodiscard]] Status Exec(const std::string& sql);
  // The statement for this SQL text, prepared on first use and kept; the
  // Use resets it afterwards.
  [[nodiscard]] Result<Use> Prepare(const std::string& sql);
  int64_t LastInsertRowid() const;
  int64_t Changes() const;

  // Makes running statements fail with "interrupted" once ctx ends or the
  // deadline (when not zero) passes; Unlimit removes the limit.
  void Limit(const Context* ctx, Time deadline);
  // The same with the store's own time limits, read on the steady clock:
  // a wall clock set forward or back neither ends nor stretches them.
  using Until = std::chrono::steady_clock::time_point;
  void Limit(const Context* ctx, Until until);
  static Until After(Duration d) { return std::chrono::steady_clock::now() + d.Std(); }
  static bool Passed(Until until) { return std::chrono::steady_clock::now() >= until; }
  void Unlimit();

  // Runs fn about every `every` while a statement of this connection runs
  // long and while it waits for another's lock, which it then waits for up
  // to busyWait (in place of its busy time-out) before the statement fails
  // as busy. fn must not use this connection. An empty fn removes it.
  void Beside(std::function<void()> fn, std::chrono::milliseconds every, std::chrono::milliseconds busyWait);

  // Finalizes the statements and closes the connection.
  [[nodiscard]] Status Close();

 private:
  explicit Conn(sqlite3* db) : db_(db) {}
  static int Progress(void* self);
  static int Busy(void* self, int count);
  void beside();

  sqlite3* db_;
  std::unordered_map<std::string, std::unique_ptr<Stmt>> stmts_;
  const Context* ctx_ = nullptr;
  Time deadline_;
  std::function<void()> beside_;
  std::chrono::steady_clock::duration besideEvery_{};
  std::chrono::steady_clock::duration busyWait_{};
  std::chrono::steady_clock::time_point besideLast_{}, busySince_{};
  std::optional<Until> until_;
};

// The error of the connection's last failed call, with its code as detail.
Error LastError(sqlite3* db, int code);

// A file URI for a path: backslashes become slashes, and the characters
// that end or escape a URI path ('%', '?', '#') are percent-encoded so a
// path can never add parameters of its own.
std::string FileURI(std::string_view path, std::string_view params);

}  // namespace brisel::store::sqlite
