// Applying a settings change: the new settings become those in force, then
// only the features whose settings differ are re-applied, each through the
// part that owns it. A failing feature is logged and the next one runs;
// nothing is rolled back.
#include <malloc.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/config/plans.h"
#include "internal/config/schedules.h"
#include "internal/engineloop/enforced.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/values.h"
#include "internal/filter/decision.h"
#include "internal/lookalike/lookalike.h"

namespace brisel::engineloop {
namespace {

constexpr std::string_view kFlushRulesWarning =
    "could not flush the Windows DNS cache; a domain whose rules just changed may keep its previous answer "
    "briefly";

void logIfFailed(const Status& st, std::string_view message) {
  if (!st) log::Error(message, {{"err", st.error()}});
}

}  // namespace

void Loops::applyChange(const Context& ctx, config::Change c) {
  std::lock_guard lk(host_.ApplyMutex());
  applyChangeLocked(ctx, std::move(c));
}

void Loops::applyChangeLocked(const Context& ctx, config::Change c) {
  if (!c.Weakens.empty()) c = host_.LimitPause(std::move(c));
  if (deferWeakening(c)) return;

  host_.SetSettings(c.New);
  std::shared_ptr<filter::Engine> filt = host_.Filter();
  std::shared_ptr<Policy> handler = host_.Handler();
  host_.RememberSettings(c.New);
  const config::Config enforced = enforcedSettings(c.New, now());

  if (c.Old.Protection.HardMomentUntil != c.New.Protection.HardMomentUntil) kickHardMoment();
  if (!(c.Old.Focus.Session == c.New.Focus.Session)) host_.KickFocus();
  if (!c.RestartRequired.empty()) {
    log::Warn("some settings need a restart to take effect",
              {{"settings", listValue(c.RestartRequired)},
               {"restart_with", "brisel-svc -service stop && brisel-svc -service start"}});
  }
  applyPause(c, enforced, handler.get());
  host_.SyncPause(ctx);
  applyBlockMode(c, handler.get());
  applyFeatures(ctx, c, enforced);
  if (handler && (c.SchedulesChanged || c.FilteringChanged)) applyTables(c.New, enforced, handler.get());
  if (filt && c.UserRulesChanged) applyUserRules(enforced, filt.get());
  if (filt && c.FilteringChanged) reloadLists(ctx, filt.get(), c.New);
}

void Loops::applyPause(const config::Change& c, const config::Config& enforced, Policy* handler) {
  if (handler == nullptr || c.Old.Filtering.PauseUntil == c.New.Filtering.PauseUntil) return;
  const Time end = enforced.Filtering.PauseUntil;
  handler->SetPauseEnd(end);
  const Time t = now();
  if (!end.IsZero() && t < end) {
    log::Warn("filtering paused", {{"remaining", enforced.Filtering.PauseRemaining(t)}});
  } else {
    log::Info("filtering resumed");
  }
}

void Loops::applyBlockMode(const config::Change& c, Policy* handler) {
  if (handler == nullptr || c.Old.Filtering.BlockMode == c.New.Filtering.BlockMode) return;
  auto mode = filter::ParseBlockMode(c.New.Filtering.BlockMode);
  if (!mode) return;  // validation keeps such a text out of saved settings
  handler->SetBlockMode(*mode);
  log::Info("block mode changed", {{"mode", *mode}});
}

// The feature re-applications, in their fixed order; each runs only when
// its settings differ.
void Loops::applyFeatures(const Context& ctx, const config::Change& c, const config::Config& enforced) {
  const config::Config& o = c.Old;
  const config::Config& n = c.New;
  if (config::PhishingChanged(o, n)) {
    applyScam(n);
    const config::Phishing& p = enforced.Phishing;
    log::Info("fake-site protection updated",
              {{"lookalikes_blocked", p.BlockLookalikes}, {"sign_in_warning", p.WarnLogins},
               {"scam_pages_stopped", p.StopScamPages}, {"new_sites_warned", p.WarnNewSites},
               {"own_sites", n.Phishing.Sites.size()}});
  }
  if (o.Protection.LockService != n.Protection.LockService) host_.ApplyServiceLock(n);
  if (!o.WebFilter.Same(n.WebFilter)) host_.ApplyWebFilter(ctx);
  if (o.Statistics.Private != n.Statistics.Private) applyLogPrivacy(n);
  if (!o.Hosts.Watch && n.Hosts.Watch) host_.BaselineHosts();
  if (config::EgressChanged(o, n)) {
    logIfFailed(host_.ApplyEgress(ctx), "could not apply the DNS egress lockdown");
    host_.ApplyUpstream(ctx);
  }
  if (config::PathsChanged(o, n)) logIfFailed(host_.ApplyPaths(), "could not apply folder and file blocks");
  const bool lock = config::LockChanged(o, n);
  if (config::AppsChanged(o, n) || lock || config::PlansChanged(o, n) || config::RemoteAccessChanged(o, n)) {
    logIfFailed(host_.ApplyApps(ctx), "could not apply application blocks");
  }
  if (lock) host_.ReconfigureBrowserLock();
  if (config::ExtensionsChanged(o, n)) {
    logIfFailed(host_.ApplyExtensions(), "could not apply browser extension policy");
  }
  if (o.PageFilter.Enabled != n.PageFilter.Enabled) {
    logIfFailed(host_.ApplyPageFilter(), "could not apply the page filter extension");
  }
  if (!o.BrowserPolicy().Same(n.BrowserPolicy())) {
    logIfFailed(host_.ApplyBrowserPolicy(), "could not apply the browser policy");
  }
}

void Loops::applyTables(const config::Config& next, const config::Config& enforced, Policy* handler) {
  auto safe = config::SafeSearchTable(enforced);
  if (!safe) {
    log::Error("safe search settings are invalid; keeping the previous table", {{"err", safe.error()}});
  } else {
    const bool enabled = *safe != nullptr;
    handler->SetSafeSearch(std::move(*safe));
    log::Info("safe search updated", {{"enabled", enabled}, {"youtube", enforced.SafeSearch.YouTube}});
    if (auto st = host_.FlushNames(); !st) {
      log::Warn("could not flush the Windows DNS cache; a safe search change may take a few minutes to reach "
                "every site",
                {{"err", st.error()}});
    }
  }
  auto table = config::ScheduleTable(enforcedSettings(next, now()));
  if (!table) {
    log::Error("schedule settings are invalid; keeping the previous table", {{"err", table.error()}});
    return;
  }
  std::vector<std::string> groups = table->Groups();
  handler->SetSchedules(std::move(*table));
  log::Info("schedules updated", {{"groups", listValue(groups)}});
}

void Loops::applyUserRules(const config::Config& enforced, filter::Engine* filt) {
  filt->LoadUser(enforced.Filtering.Block, enforced.Filtering.AllowNow(now()));
  log::Info("my own rules reloaded", {{"entries", filt->Stats().UserRules}});
  if (auto st = host_.FlushNames(); !st) log::Warn(kFlushRulesWarning, {{"err", st.error()}});
}

void Loops::applyScam(const config::Config& c) {
  const config::Config enforced = enforcedSettings(c, now());
  logins_.store(enforced.Phishing.WarnLogins ? enforced.Phishing.Logins() : nullptr);
  scamPages_.store(enforced.Phishing.StopScamPages);
  host_.SetNewSites(enforced);
  if (std::shared_ptr<Policy> handler = host_.Handler()) {
    handler->SetLookalikes(enforced.Phishing.BlockLookalikes ? enforced.Phishing.Lookalikes() : nullptr);
    // Rebinding follows the settings as saved: a hard moment does not
    // change what the owner's network needs.
    handler->SetAllowRebinding(c.Phishing.AllowRebinding);
  }
}

void Loops::reloadLists(const Context& ctx, filter::Engine* filt, const config::Config& c) {
  const config::Config enforced = enforcedSettings(c, now());
  auto loaded = host_.LoadBundles(ctx, enforced);
  if (!loaded) {
    log::Error("reloading blocklists failed; keeping the previous rules", {{"err", loaded.error()}});
    return;
  }
  if (auto st = filt->Load(loaded->Bundles); !st) {
    log::Error("applying reloaded blocklists failed; keeping the previous rules", {{"err", st.error()}});
    return;
  }
  malloc_trim(0);  // the replaced rule set is large: hand its memory back now
  filter::Stats stats = filt->Stats();
  log::Info("blocklists reloaded",
            {{"lists", stats.Lists}, {"domains", stats.Domains}, {"failed", loaded->Failures.size()}});
  if (auto st = host_.FlushNames(); !st) log::Warn(kFlushRulesWarning, {{"err", st.error()}});
}

void Loops::syncAllowFor() {
  const Time t = now();
  const config::Config enforced = enforcedSettings(host_.Settings(), t);
  std::vector<std::string> sites = enforced.Filtering.AllowedAt(t);
  std::shared_ptr<filter::Engine> filt = host_.Filter();
  bool same;
  {
    std::lock_guard lk(mu_);
    same = sites == allowedFor_;
    allowedFor_ = sites;
  }
  if (!same && filt) {
    filt->LoadUser(enforced.Filtering.Block, enforced.Filtering.AllowNow(t));
    if (auto st = host_.FlushNames(); !st) {
      log::Warn("could not flush the Windows DNS cache; a website allowed for a while may take a few minutes to "
                "open or to close",
                {{"err", st.error()}});
    }
    if (!sites.empty()) {
      log::Info("websites allowed for a while", {{"sites", listValue(sites)}});
    } else {
      log::Info("no website is allowed for a while any more");
    }
  }
  watchAllowedFor(also_.get(), filt.get(), sites, DirName(host_.SettingsPath()));
}

}  // namespace brisel::engineloop
