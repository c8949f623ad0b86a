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

// The error that ended a row iteration, as "reading <what>: <cause>".
inline Error rowsErr(const Error& e, std::string_view what) { return Error::Wrap(fmt::format("reading {}", what), e); }

}  // namespace brisel::usage
