// Helpers the store's read queries share: the window's cut-off, the row
// limit of the query-log reads, milliseconds back into a time, a scope
// that makes one connection's statements stop when a context ends, and one
// read transaction over several statements.
// Private to the store.
// Thread safety: pure functions; a CtxScope belongs to its connection's holder.
#pragma once

#include <cstdint>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/time.h"
#include "internal/store/sqlite.h"

namespace brisel::store {

// The window's start as Unix milliseconds; 0 for a window of zero or less
// (everything retained).
int64_t Cutoff(Duration window);
// The rollup hour that holds the window's start.
int64_t HourCutoff(Duration window);
// The rows a query-log read returns: 0 or less gives 10, above 10,000 gives 10,000.
int clampLimit(int n);
// Unix milliseconds as a time.
Time FromMillis(int64_t ms);

// Makes the connection's statements stop when ctx ends, for one query.
struct CtxScope {
  sqlite::Conn& c;
  CtxScope(sqlite::Conn& conn, const Context& ctx) : c(conn) { c.Limit(&ctx, ctx.Deadline()); }
  ~CtxScope() { c.Unlimit(); }
  CtxScope(const CtxScope&) = delete;
  CtxScope& operator=(const CtxScope&) = delete;
};

// Holds one read transaction over a read of several statements: they all
// see the same batches, and share the journal's locks instead of each
// statement taking and leaving them (a few system calls each, paid again
// for every name looked up one by one).
class OneRead {
 public:
  explicit OneRead(sqlite::Conn& c) : c_(c), open_(c.Exec("BEGIN").has_value()) {}
  ~OneRead() {
    if (open_) (void)c_.Exec("COMMIT");
  }
  OneRead(const OneRead&) = delete;
  OneRead& operator=(const OneRead&) = delete;

 private:
  sqlite::Conn& c_;
  bool open_;
};

}  // namespace brisel::store
