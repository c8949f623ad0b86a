// Applying a settings change that the watcher found, for the parts of the
// engine this build runs: the blocklists, the owner's own rules and the
// handler's per-query policy. A change that weakens protection while an
// unblock delay (or a hard moment) holds it back is not applied: holding it
// and applying it later comes with the unblock-delay machinery.
#include "cmd/brisel-svc/build.h"
#include "cmd/brisel-svc/engine.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/config/pending.h"
#include "internal/config/schedules.h"
#include "internal/filter/engine.h"
#include "internal/filter/handler.h"
#include "internal/safesearch/safesearch.h"
#include "internal/schedule/schedule.h"

namespace brisel::svc {

void engine::applyChange(config::Change ch) {
  std::lock_guard apply(applyMu_);
  const config::Config old = Config();
  Time now = Time::Now();
  Duration hold = config::Hold(old, ch.New, old.Protection.UnblockDelay, now);
  if (!ch.Weakens.empty() && hold > Duration(0)) {
    log::Warn("this change weakens protection and has to wait out the unblock delay; this build cannot hold "
              "changes back, so it is not applied",
              {{"hold", hold}, {"reasons", JoinStrings(ch.Weakens, "; ")}});
    return;
  }
  if (!ch.RestartRequired.empty()) {
    log::Warn("some of these settings take effect when the engine restarts",
              {{"keys", JoinStrings(ch.RestartRequired, ",")}});
  }
  std::shared_ptr<filter::Engine> filt;
  std::shared_ptr<filter::Handler> handler;
  {
    std::lock_guard lock(mu_);
    filt = filt_;
    handler = handler_;
  }
  config::Config e = enforcedSettings(ch.New, now);
  if (filt && handler) {
    if (ch.FilteringChanged) {
      Context ctx = tasksCtx_ ? *tasksCtx_ : Context::Background();
      auto b = loadBundles(ctx, e, o_);
      Status st = b ? filt->Load(b->bundles) : Status(Fail(b.error()));
      if (!st) {
        log::Error("could not reload the blocklists; the ones loaded before stay in force", {{"err", st.error()}});
      } else {
        for (const filter::LoadError& f : b->failures) log::Warn("list unavailable", {{"list", f.SourceID}, {"err", f.Err}});
        filter::Stats s = filt->Stats();
        log::Info("blocklists reloaded", {{"lists", s.Lists}, {"domains", s.Domains}, {"failed", b->failures.size()}});
      }
    }
    if (ch.UserRulesChanged) loadUserRules(*filt, e);
    if (auto mode = filter::ParseBlockMode(e.Filtering.BlockMode)) handler->SetMode(*mode);
    if (auto safe = config::SafeSearchTable(e)) handler->SetSafeSearch(*safe);
    if (auto sched = config::ScheduleTable(e)) {
      handler->SetSchedule(std::make_shared<const schedule::Table>(std::move(*sched)));
    }
    setPolicy(e);
  }
  {
    std::lock_guard lock(mu_);
    cfg_ = ch.New;
  }
  rememberSettings(ch.New);
  log::Info("settings applied", {{"filtering_changed", ch.FilteringChanged}, {"user_rules_changed", ch.UserRulesChanged}});
}

}  // namespace brisel::svc
