// The day's pause limits on every change that starts or lengthens a pause,
// whoever wrote it.
#include "internal/engineloop/pause.h"

#include "internal/base/log.h"
#include "internal/config/change.h"
#include "internal/config/hardmoment.h"
#include "internal/configfile/edit.h"
#include "internal/configfile/store.h"
#include "internal/config/weaken.h"
#include "internal/config/enforced.h"
#include "internal/engineloop/protect.h"
#include "internal/engineloop/watcher.h"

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

// Writes the settings with a refused pause taken out back to the file.
// Through the watcher, which writes only over the content it read: an edit
// saved meanwhile is kept and reported at its next poll, judged against the
// corrected settings, so the pause is refused again.
void takeOutRefusedPause(const Running& state, const config::Config& corrected) {
  if (std::shared_ptr<Watcher> w = state.Watcher()) {
    auto wrote = w->WriteBack(corrected);
    if (!wrote) log::Error("could not take the refused pause out of the settings file", {{"err", wrote.error()}});
    return;
  }
  if (Status st = saveSettings(state.Path(), corrected); !st) {
    log::Error("could not take the refused pause out of the settings file", {{"err", st.error()}});
  }
}

}  // namespace

config::Change limitPause(const Running& state, Time t, config::Change c) {
  if (!startsOrLengthens(c, t)) return c;
  // The old settings' limits, so a change cannot raise them to let its own
  // pause through.
  config::PauseLimits limits = config::Enforced(c.Old, t).Protection.Pauses;
  if (limits.PerDay == 0 && limits.MaxMinutes == 0) return c;
  // The pause that waits as the pending change, written again, took its
  // place in the day's pauses when it was held: it is not another.
  const bool again = config::PauseWaitsAlready(state.Path(), c.New, t);
  if (again) limits.PerDay = 0;
  const std::string folder = state.Folder();
  config::PauseLog day = readPauseLog(folder);
  Status allowed = config::CheckPause(limits, day, t, c.New.Filtering.PauseUntil);
  if (allowed && again) return c;
  if (allowed) {
    // Counted under the record's lock, as the settings transaction counts
    // the pauses it holds back, so neither loses the other's.
    auto counted = config::CountPause(folder, t);
    if (!counted) {
      log::Error("could not record the pause in the day's count", {{"err", counted.error()}});
      return c;
    }
    log::Info("pause counted", {{"today", counted->Count}, {"per_day", limits.PerDay}});
    return c;
  }
  c.New.Filtering.PauseUntil = c.Old.Filtering.PauseUntil;
  c.Weakens = config::Weakens(c.Old, c.New, t);
  c.FilteringChanged = config::FilteringChanged(c.Old, c.New);
  takeOutRefusedPause(state, c.New);
  const bool tooLong = Is(allowed.error(), config::KindPauseTooLong);
  log::Warn(tooLong ? "pause refused: longer than the longest allowed" : "pause refused: past the day's pauses",
            {{"err", allowed.error()}});
  return c;
}

}  // namespace brisel::engineloop
