// The last wall of a server's connection: its work runs so that an
// exception nobody expected ends that work with an error value, which the
// server answers and logs before it closes that one connection, rather than
// ending the whole process with every other connection and the service.
// Thread safety: pure function; safe for concurrent use.
#pragma once

#include <exception>
#include <utility>

#include "internal/base/error.h"

namespace brisel {

// Runs fn. Ok when it returns; when it throws, an error "unexpected error:
// <what>" (or "unexpected error of an unknown kind" for a throw that is no
// std::exception). Only for the top of a connection's work: code below it
// returns errors as values.
template <class Fn>
[[nodiscard]] Status Contain(Fn&& fn) noexcept {
  try {
    std::forward<Fn>(fn)();
    return Ok();
  } catch (const std::exception& e) {
    return Fail(Errorf("unexpected error: {}", e.what()));
  } catch (...) {
    return Fail(Error("unexpected error of an unknown kind"));
  }
}

}  // namespace brisel
