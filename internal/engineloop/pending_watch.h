// The pending-change watch, a small event source: a change held back by the
// unblock delay falls due by the clock, so every period it posts the due
// check to the loop (Loops::applyDuePending), which lands the change and
// applies it like any other.
// Thread safety: Run on one task at a time.
#pragma once

#include <functional>

#include "internal/base/context.h"
#include "internal/base/duration.h"

namespace brisel::engineloop {

class PendingWatch {
 public:
  PendingWatch(Duration every, std::function<void(const Context&)> post) : every_(every), post_(std::move(post)) {}
  PendingWatch(const PendingWatch&) = delete;
  PendingWatch& operator=(const PendingWatch&) = delete;

  // Every `every` until ctx ends: the due check posted.
  void Run(const Context& ctx) {
    while (ctx.Wait(every_)) post_(ctx);
  }

 private:
  const Duration every_;
  std::function<void(const Context&)> post_;
};

}  // namespace brisel::engineloop
