// The pause watch, a small event source: a pause ends by the clock, not by
// a settings edit, so every period it hands the loop one pass
// (Loops::pausePass) that notices the enforced pause state flipping (a
// pause that simply runs out included) and posts the pause event, and keeps
// the timed allows current. It keeps its own state: whether a pause ran at
// the last look, which the web filter and the browser lock read.
// Thread safety: Run on one task at a time; Flipped is called under the
// apply lock; On from any thread.
#pragma once

#include <atomic>
#include <functional>

#include "internal/base/context.h"
#include "internal/base/duration.h"

namespace brisel::engineloop {

class PauseWatch {
 public:
  // Hands post one pass at once, then every `every`.
  PauseWatch(Duration every, std::function<void(const Context&)> post) : every_(every), post_(std::move(post)) {}
  PauseWatch(const PauseWatch&) = delete;
  PauseWatch& operator=(const PauseWatch&) = delete;

  // At once, then every `every` until ctx ends: one pass.
  void Run(const Context& ctx) {
    do {
      post_(ctx);
    } while (ctx.Wait(every_));
  }
  // Records whether a pause runs in the view just worked out; true when
  // that differs from the last look.
  bool Flipped(bool on) { return on_.exchange(on) != on; }
  // Whether a pause ran in the enforced settings at the last look.
  bool On() const { return on_.load(); }

 private:
  const Duration every_;
  std::function<void(const Context&)> post_;
  std::atomic<bool> on_{false};
};

}  // namespace brisel::engineloop
