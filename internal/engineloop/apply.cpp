// Applying the settings: at start every row of the feature table, on a
// change the new settings become those in force and the handler's policy,
// then only the rows whose settings differ, each through the part that owns
// it, then the filter's rules. A failing feature is logged and the next one
// runs; nothing is rolled back.
#include <malloc.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/config/plans.h"
#include "internal/config/schedules.h"
#include "internal/config/enforced.h"
#include "internal/configfile/store.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/log_texts.h"
#include "internal/engineloop/pause.h"
#include "internal/decision/decision.h"
#include "internal/lookalike/lookalike.h"

namespace brisel::engineloop {

void Loops::applyChange(const Context& ctx, config::Change c) {
  std::lock_guard lk(applyMu_);
  // The watcher may have read the engine's own write of a held-back change
  // before being told of it; what it reports is then already in force.
  // An edit that only rewrites a time in another zone changes nothing to
  // apply, but the settings in force take it as written, so every later
  // write-back (a held edit put back, a pending change landed) writes it
  // as the person last wrote it.
  if (c.New == state_.Settings()) {
    if (!config::WrittenAlike(c.New, state_.Settings())) {
      state_.SetSettings(c.New);
      if (opts_.Remember) opts_.Remember(c.New);
    }
    return;
  }
  applyChangeLocked(ctx, std::move(c));
}

void Loops::applyChangeLocked(const Context& ctx, config::Change c) {
  const Time t = Now();
  if (!c.Weakens.empty()) c = limitPause(state_, t, std::move(c));
  if (unblock_.Defer(c)) return;

  state_.SetSettings(c.New);
  if (opts_.Remember) opts_.Remember(c.New);
  const config::Config enforced = publishView(c.New);

  if (c.Old.Protection.HardMomentUntil != c.New.Protection.HardMomentUntil) watches_.hardMoment.Kick();
  if (!(c.Old.Focus.Session == c.New.Focus.Session)) host_.KickFocus();
  if (!c.RestartRequired.empty()) {
    log::Warn("some settings need a restart to take effect",
              {{"settings", c.RestartRequired},
               {"restart_with", "brisel-svc -service stop && brisel-svc -service start"}});
  }
  publishPolicy(c.New, enforced, c.SchedulesChanged || c.FilteringChanged);
  logPauseAndMode(c, enforced);
  // The pause follows the view just published, not one worked out again.
  syncPause(ctx, c.New, enforced, t);
  (void)reconcile(ctx, FeatureStep{FeatureStep::kChange, &c.Old, c.New, enforced});
  if (c.UserRulesChanged && state_.Filter()) {
    loadRules(ctx, enforced, Parts{.UserRules = true});
    log::Info("my own rules reloaded", {{"entries", state_.Filter()->Stats().UserRules}});
    if (auto st = host_.FlushNames(); !st) log::Warn(kFlushRulesWarning, {{"err", st.error()}});
  }
  // The lists follow the enforced view: an edit that starts a focus session
  // or a hard moment changes which groups block without changing the saved
  // groups. The old settings' view at now is only compared, never applied.
  const bool listsDiffer =
      c.FilteringChanged || config::FilteringChanged(config::Enforced(c.Old, t), enforced);
  if (listsDiffer) loadRules(ctx, enforced, Parts{.Lists = true});
}

// The handler took the new pause end and block mode with its policy; say
// what changed.
void Loops::logPauseAndMode(const config::Change& c, const config::Config& enforced) {
  if (!state_.Handler()) return;
  if (c.Old.Filtering.PauseUntil != c.New.Filtering.PauseUntil) {
    const Time end = enforced.Filtering.PauseUntil;
    const Time t = Now();
    if (!end.IsZero() && t < end) {
      log::Warn("filtering paused", {{"remaining", enforced.Filtering.PauseRemaining(t)}});
    } else {
      log::Info("filtering resumed");
    }
  }
  if (c.Old.Filtering.BlockMode != c.New.Filtering.BlockMode) {
    if (auto mode = decision::ParseBlockMode(c.New.Filtering.BlockMode)) {
      log::Info("block mode changed", {{"mode", *mode}});
    }
  }
}

void Loops::syncAllowFor(const config::Config& enforced, Time t) {
  std::vector<std::string> sites = enforced.Filtering.AllowedAt(t);
  std::shared_ptr<filter::Engine> filt = state_.Filter();
  if (allows_.Changed(sites) && filt) {
    loadRules(Context::Background(), enforced, Parts{.UserRules = true});
    if (auto st = host_.FlushNames(); !st) {
      log::Warn("could not flush the Windows DNS cache; a website allowed for a while may take a few minutes to "
                "open or to close",
                {{"err", st.error()}});
    }
    if (!sites.empty()) {
      log::Info("websites allowed for a while", {{"sites", sites}});
    } else {
      log::Info("no website is allowed for a while any more");
    }
  }
  watchAllowedFor(allows_.also().get(), filt.get(), sites, state_.Folder());
}

}  // namespace brisel::engineloop
