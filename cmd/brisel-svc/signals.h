// The cancellation that an interrupt (Ctrl+C) or a termination request
// (SIGTERM, or the terminal hanging up) brings: while a SignalContext
// lives, the first such signal cancels its context and later ones are
// absorbed, so a second Ctrl+C cannot cut short the engine's stop. Default
// handling comes back when it is destroyed.
// Thread safety: one SignalContext at a time per process, made and
// destroyed on the main thread; its context is safe to use from any thread.
#pragma once

#include <thread>

#include "internal/base/context.h"

namespace brisel::svc {

class SignalContext {
 public:
  explicit SignalContext(const Context& parent);
  ~SignalContext();
  SignalContext(const SignalContext&) = delete;
  SignalContext& operator=(const SignalContext&) = delete;

  const Context& ctx() const { return ctx_; }

 private:
  Context ctx_;
  std::thread watcher_;
};

}  // namespace brisel::svc
