// The pending change falling due, as the loop applies it.
#include "internal/engineloop/pending_watch.h"

#include "internal/engineloop/loops.h"

namespace brisel::engineloop {

// The apply lock is held from reading the pending change until it has been
// applied, so a weakening edit folded in meanwhile by the watcher's task
// cannot be deleted unapplied.
void Loops::applyDuePending(const Context& ctx) {
  std::lock_guard lk(applyMu_);
  std::optional<config::Change> landed = unblock_.Land();
  if (landed) applyChangeLocked(ctx, std::move(*landed));
}

}  // namespace brisel::engineloop
