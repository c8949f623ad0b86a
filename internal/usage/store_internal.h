// Inside the usage store: running a statement on the open connection.
// Thread safety: withDb holds the store's lock for the whole call.
#pragma once

#include <fmt/format.h>

#include "internal/store/sqlite.h"
#include "internal/usage/store.h"

namespace brisel::usage {

template <class F>
auto Store::withDb(const Context& ctx, F fn) -> decltype(fn(std::declval<store::sqlite::Conn&>())) {
  std::lock_guard lock(mu_);
  if (!db_) return Fail(Error("usage: the database is closed"));
  db_->Limit(&ctx, Time{});
  auto r = fn(*db_);
  db_->Unlimit();
  return r;
}

// What a change to a store opened for reading only returns.
inline const Error kReadOnly("usage: the database is open for reading only");

// The start of t's hour (hours counted from the epoch, earlier times too).
inline Time hourOf(Time t) { return Time::Unix(t.UnixSeconds() - ((t.UnixSeconds() % 3600) + 3600) % 3600); }

// The error that ended a row iteration, as "reading <what>: <cause>".
inline Error rowsErr(const Error& e, std::string_view what) { return Error::Wrap(fmt::format("reading {}", what), e); }

}  // namespace brisel::usage
