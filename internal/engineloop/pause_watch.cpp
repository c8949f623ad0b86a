// The pause watch's pass and the pause event it posts, which brings in
// line what is not decided per DNS query: program and folder blocks, the
// handler's pause end; then the DNS cache.
#include "internal/engineloop/pause_watch.h"

#include "internal/base/log.h"
#include "internal/config/enforced.h"
#include "internal/engineloop/loops.h"

namespace brisel::engineloop {

// One view for the pause and the timed allows, worked out under the apply
// lock so no change slips between the look and the event.
void Loops::pausePass(const Context& ctx) {
  std::lock_guard lk(applyMu_);
  const config::Config saved = state_.Settings();
  const Time t = Now();
  const config::Config enforced = config::Enforced(saved, t);
  syncPause(ctx, saved, enforced, t);
  syncAllowFor(enforced, t);
}

void Loops::syncPause(const Context& ctx, const config::Config& saved, const config::Config& enforced, Time t) {
  const bool on = enforced.Filtering.Paused(t);
  if (!watches_.pause.Flipped(on)) return;
  onEvent(ctx, kPause, {}, saved, enforced);
  if (Status st = host_.FlushNames(); !st) {
    log::Warn("pause: could not flush the Windows DNS cache", {{"err", st.error()}});
  }
  if (on) {
    log::Warn("paused: only the malware and scam protection blocks until the pause ends",
              {{"until", enforced.Filtering.PauseUntil.RFC3339()}});
  } else {
    log::Info("pause over: blocking again");
  }
}

}  // namespace brisel::engineloop
