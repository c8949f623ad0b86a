// The pause watch's pass and the pause event it posts, which brings in
// line what is not decided per DNS query: program and folder blocks, the
// handler's pause end; then the DNS cache.
#include "internal/engineloop/pause_watch.h"

#include "internal/base/log.h"
#include "internal/config/change.h"
#include "internal/config/enforced.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/protect.h"
#include "internal/engineloop/watcher.h"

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
  clearEnded(ctx, saved, t);
  keepRunClock(saved, t);
}

void Loops::keepRunClock(const config::Config& saved, Time t) {
  const std::string folder = state_.Folder();
  if (folder.empty() || !HoldsEnds(saved)) return;
  if (!std::exchange(runClockRead_, true)) runClock_ = ReadRunClock(folder);
  RunClock next{t, SteadyTicks()};
  if (runClock_) next.wall = std::max(t, EarliestNow(*runClock_, next.ticks));
  if (Status st = WriteRunClock(folder, next); !st) {
    if (!std::exchange(runClockUnsaved_, true)) {
      log::Error("could not keep the engine's clock record", {{"err", st.error()}});
    }
    return;
  }
  runClockUnsaved_ = false;
  runClock_ = next;
}

// The end of a pause or a timed allow is compared with the clock on every
// look, so a clock set back (a wrong time source, another system's clock
// after a dual boot) would bring one that ran out back, past the pause
// limits and uncounted. Once seen ended it leaves the settings file; one
// still running keeps its end.
void Loops::clearEnded(const Context& ctx, const config::Config& saved, Time t) {
  config::Config target = saved;
  if (!target.Filtering.PauseUntil.IsZero() && !(t < target.Filtering.PauseUntil)) target.Filtering.PauseUntil = Time{};
  std::erase_if(target.Filtering.AllowFor, [&](const config::TimedAllow& a) { return !(t < a.Until); });
  if (target == saved || state_.Path().empty()) return;
  auto wrote = saveSettingsOver(state_.Path(), saved, target);
  if (!wrote) {
    if (!endedUnsaved_) {
      log::Error("could not take a pause or timed allow that ended out of the settings file", {{"err", wrote.error()}});
    }
    endedUnsaved_ = true;
    return;
  }
  endedUnsaved_ = false;
  if (std::shared_ptr<Watcher> w = state_.Watcher()) w->Reset(*wrote);
  // An edit saved meanwhile came along in what was written: it is judged
  // and applied as any change.
  applyChangeLocked(ctx, config::NewChange(saved, *wrote, t));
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
