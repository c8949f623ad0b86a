// The hard moment watch: a hard moment starts and ends by the clock, not by
// a settings edit, so this small event source notices both and posts the
// hard-moment event to the loop. It keeps its own state (whether a hard
// moment was on at its last look) and its own wake-up, which a settings
// change that moves the hard moment's end fires.
// Thread safety: Run on one task at a time; Kick from any thread.
#pragma once

#include <functional>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/time.h"
#include "internal/engineloop/kick.h"
#include "internal/engineloop/running.h"

namespace brisel::engineloop {

class HardMomentWatch {
 public:
  // Looks at the settings in force in state at clock's time every `every`
  // and on every kick; post brings the engine in line when a hard moment
  // started (true) or ended (false).
  HardMomentWatch(const Running& state, const Clock& clock, Duration every,
                  std::function<void(const Context&, bool on)> post)
      : state_(state), clock_(clock), every_(every), post_(std::move(post)) {}
  HardMomentWatch(const HardMomentWatch&) = delete;
  HardMomentWatch& operator=(const HardMomentWatch&) = delete;

  // Checks at once, then every `every` and on every kick, until ctx ends;
  // on_at_start is whether a hard moment was on when the engine started
  // (start-up already enforced it).
  void Run(const Context& ctx, bool on_at_start);
  // Wakes the watch at once; a kick already pending is enough, and nothing
  // happens while no watch runs.
  void Kick() { kick_.Fire(); }

 private:
  void check(const Context& ctx, bool* state);

  const Running& state_;
  const Clock& clock_;
  const Duration every_;
  std::function<void(const Context&, bool)> post_;
  // Open from the start, as the engine's start may kick before the watch
  // runs.
  engineloop::Kick kick_{true};
};

}  // namespace brisel::engineloop
