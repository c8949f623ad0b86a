// Context: cancellation and an optional deadline for long-running tasks.
// Every loop waits on its context (Wait, WaitUntil) instead of sleeping, so
// cancelling the context ends it at once. Cancelling a parent cancels every
// context derived from it.
// Thread safety: safe for concurrent use.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"

namespace brisel {

inline constexpr ErrorKind ErrCanceled{"context canceled"};
inline constexpr ErrorKind ErrDeadlineExceeded{"context deadline exceeded"};

class Context {
 public:
  // A context that is never cancelled.
  static Context Background();
  // A child that is cancelled by Cancel() or when the parent is.
  static Context WithCancel(const Context& parent);
  // A child that is also cancelled at the deadline (or after timeout).
  static Context WithDeadline(const Context& parent, Time deadline);
  static Context WithTimeout(const Context& parent, Duration timeout);

  // Cancels this context and its children; idempotent.
  void Cancel() const;
  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once done; Ok before.
  [[nodiscard]] Status Err() const;
  // The deadline, or the zero time when there is none.
  Time Deadline() const;

  // Waits up to d; returns true when the time passed, false when the
  // context ended first (or had ended).
  bool Wait(Duration d) const;
  // Waits until the context is done.
  void WaitDone() const;

  // Runs fn once when the context is cancelled (at once if it is done).
  // The returned id can be given to RemoveCallback.
  int OnCancel(std::function<void()> fn) const;
  void RemoveCallback(int id) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace brisel
