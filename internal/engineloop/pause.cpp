// Pauses: the day's pause limits on every change that starts or lengthens
// a pause, whoever wrote it; and the pause watch, which notices when the
// enforced pause state flips (a pause that simply runs out included) and
// posts the event that brings in line what is not decided per DNS query:
// program and folder blocks, the handler's pause end; then the DNS cache.
#include "internal/base/log.h"
#include "internal/config/change.h"
#include "internal/config/hardmoment.h"
#include "internal/configfile/store.h"
#include "internal/config/weaken.h"
#include "internal/config/enforced.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/protect.h"

namespace brisel::engineloop {
namespace {

// Whether the change starts a pause or makes a running one longer.
bool startsOrLengthens(const config::Change& c, Time now) {
  const Time next = c.New.Filtering.PauseUntil;
  return !next.IsZero() && now < next && c.Old.Filtering.PauseUntil < next;
}

config::PauseLog readPauseLog(const std::string& folder) {
  auto log = config::ReadPauseLog(folder);
  if (log) return *log;
  log::Error("the pause count could not be read; counting from nothing", {{"err", log.error()}});
  return config::PauseLog{};
}

}  // namespace

config::Change Loops::limitPause(config::Change c) {
  const Time t = now();
  if (!startsOrLengthens(c, t)) return c;
  // The old settings' limits, so a change cannot raise them to let its own
  // pause through.
  const config::PauseLimits limits = config::Enforced(c.Old, t).Protection.Pauses;
  if (limits.PerDay == 0 && limits.MaxMinutes == 0) return c;
  const std::string folder = state_.Folder();
  config::PauseLog day = readPauseLog(folder);
  Status allowed = config::CheckPause(limits, day, t, c.New.Filtering.PauseUntil);
  if (allowed) {
    day.Roll(t);
    day.Count++;
    if (Status st = config::WritePauseLog(folder, day); !st) {
      log::Error("could not record the pause in the day's count", {{"err", st.error()}});
    }
    log::Info("pause counted", {{"today", day.Count}, {"per_day", limits.PerDay}});
    return c;
  }
  c.New.Filtering.PauseUntil = c.Old.Filtering.PauseUntil;
  c.Weakens = config::Weakens(c.Old, c.New, t);
  c.FilteringChanged = config::FilteringChanged(c.Old, c.New);
  takeOutRefusedPause(c.New);
  const bool tooLong = Is(allowed.error(), config::KindPauseTooLong);
  log::Warn(tooLong ? "pause refused: longer than the longest allowed" : "pause refused: past the day's pauses",
            {{"err", allowed.error()}});
  return c;
}

void Loops::takeOutRefusedPause(const config::Config& corrected) {
  // Through the watcher, which writes only over the content it read: an
  // edit saved meanwhile is kept and reported at its next poll, judged
  // against the corrected settings, so the pause is refused again.
  if (std::shared_ptr<Watcher> w = state_.Watcher()) {
    auto wrote = w->WriteBack(corrected);
    if (!wrote) log::Error("could not take the refused pause out of the settings file", {{"err", wrote.error()}});
    return;
  }
  if (Status st = saveSettings(state_.Path(), corrected); !st) {
    log::Error("could not take the refused pause out of the settings file", {{"err", st.error()}});
  }
}

void Loops::watchPause(const Context& ctx) {
  do {
    std::lock_guard lk(applyMu_);
    syncPause(ctx);
    syncAllowFor();
  } while (ctx.Wait(opts_.PauseEvery));
}

void Loops::syncPause(const Context& ctx) {
  const config::Config current = state_.Settings();
  const Time t = now();
  const config::Config enforced = config::Enforced(current, t);
  const bool on = enforced.Filtering.Paused(t);
  if (on == pauseOn_.load()) return;
  pauseOn_.store(on);
  onEvent(ctx, kPause, {}, current, enforced);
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
