// The focus watch, a small event source: the running filter kept in step
// with a focus session over time. The work blocks are schedule spans of the
// enforced settings, so queries switch at each edge by themselves; the
// watch notices a session starting, stopping or running out and posts the
// focus event to the loop (new schedule table, lists loaded or dropped for
// the session's groups), and at each phase beginning it flushes names at a
// work block, so a site opened during the break stops answering. It keeps
// its own state: the session it last had applied, the phase it last
// announced, and its wake-up, which a settings change that touches the
// session fires.
// Thread safety: Run on one task at a time; Kick from any thread.
#pragma once

#include <functional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/engineloop/kick.h"
#include "internal/engineloop/running.h"

namespace brisel::engineloop {

// What the focus watch hands on.
struct FocusHooks {
  // Brings the engine in line when the running session went from prev to
  // next (the focus event).
  std::function<void(const Context&, const config::FocusSession& prev, const config::FocusSession& next)> Post;
  // Flushes the machine's DNS cache.
  std::function<Status()> FlushNames;
};

class FocusWatch {
 public:
  // Reads the settings in force in state at clock's time.
  FocusWatch(const Running& state, const Clock& clock, FocusHooks hooks)
      : state_(state), clock_(clock), hooks_(std::move(hooks)) {}
  FocusWatch(const FocusWatch&) = delete;
  FocusWatch& operator=(const FocusWatch&) = delete;

  // At once, then at each phase edge (100 ms after it), at most every 15 s
  // and on every kick, until ctx ends: a session that changed is posted
  // (applied is the session the start's filter already covers) and each
  // new phase is logged, names flushed at a work block.
  void Run(const Context& ctx, config::FocusSession applied);
  // Wakes the watch at once; a kick already pending is enough, and nothing
  // happens while no watch runs.
  void Kick() { kick_.Fire(); }

 private:
  // One pass; gives the wait until the next.
  Duration pass(const Context& ctx);
  void announce(const config::FocusSession& running, const config::FocusPhase& phase);

  const Running& state_;
  const Clock& clock_;
  FocusHooks hooks_;
  engineloop::Kick kick_;
  // Only Run's task touches these.
  config::FocusSession applied_;
  std::string announced_;
};

}  // namespace brisel::engineloop
