// The engine's program blocks and uninstall protection: the set of rules
// from the enforced settings, handed to the block manager; the service's
// stop lock brought in line with protection.lock_service.
#include "cmd/brisel-svc/engine/apps.h"

#include <algorithm>
#include <filesystem>

#include "cmd/brisel-svc/commands/apps.h"
#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/log.h"
#include "internal/browserlock/browserlock.h"
#include "internal/config/plans.h"
#include "internal/remoteaccess/remoteaccess.h"
#include "internal/winsvc/protect.h"

namespace brisel::svc {

appblock::Rule launchRule(std::string exe, std::string label) {
  return appblock::Rule{.Exe = std::move(exe), .Label = std::move(label), .Methods = {std::string(appblock::kLaunch)}};
}

namespace {

bool launchBlocks(const std::vector<appblock::Rule>& rules, const std::string& exe) {
  return std::ranges::any_of(rules, [&](const appblock::Rule& r) {
    return appblock::NormalizeExe(r.Exe) == exe && r.Has(appblock::kLaunch);
  });
}

}  // namespace

std::vector<appblock::Rule> remoteAccessRules(const config::Config& c) {
  std::vector<appblock::Rule> out;
  if (!c.RemoteAccess.Block) return out;
  for (const remoteaccess::Tool& t : remoteaccess::Tools()) {
    if (std::ranges::find(c.RemoteAccess.Allow, t.ID) != c.RemoteAccess.Allow.end()) continue;
    for (const std::string& exe : t.Exes) out.push_back(launchRule(exe, t.Name));
  }
  return out;
}

std::vector<appblock::Rule> browserLockRules(const config::Config& c) {
  std::vector<appblock::Rule> out;
  if (!c.Lock.Enabled) return out;
  for (const std::string& exe : browserlock::Blocked(c.Lock.Allow)) {
    auto row = browserlock::Named(exe);
    out.push_back(launchRule(exe, row ? row->Name : ""));
  }
  return out;
}

std::vector<appblock::Rule> appRules(const config::Config& c) {
  std::vector<appblock::Rule> out;
  if (c.Apps.Enabled) out = c.Apps.Rules;
  std::ranges::move(remoteAccessRules(c), std::back_inserter(out));
  std::ranges::move(browserLockRules(c), std::back_inserter(out));
  return out;
}

std::vector<appblock::Rule> planRules(Time t, const config::Config& c) {
  std::vector<appblock::Rule> out;
  for (const std::string& exe : config::PlanAppsAt(c, t)) out.push_back(launchRule(exe, exe + " (blocking plan)"));
  return out;
}

void mergeLaunchRules(const std::vector<appblock::Rule>& owned, std::vector<appblock::Rule>* built,
                      const std::vector<appblock::Rule>& candidates) {
  for (const appblock::Rule& c : candidates) {
    if (launchBlocks(owned, c.Exe) || launchBlocks(*built, c.Exe)) continue;
    built->push_back(c);
  }
}

bool Engine::appsWereApplied() const {
  auto path = appSnapshotPath(o_);
  return path && std::filesystem::exists(*path);
}

Status Engine::ApplyApps(const Context& ctx) { return applyApps(ctx, state_.Settings()); }

Status Engine::applyApps(const Context& ctx, const config::Config& c) {
  const Time now = loops_.Now();
  const config::Config e = enforcedSettings(c, now);
  std::vector<appblock::Rule> owned = e.Apps.Enabled ? e.Apps.Rules : std::vector<appblock::Rule>{};
  std::vector<appblock::Rule> built = remoteAccessRules(e);
  std::ranges::move(browserLockRules(e), std::back_inserter(built));
  mergeLaunchRules(owned, &built, limits_.Rules(e));
  mergeLaunchRules(owned, &built, planRules(now, e));
  // During a pause only the remote-access tools stay blocked.
  if (e.Filtering.Paused(now)) {
    owned.clear();
    built = remoteAccessRules(e);
  }
  if (owned.empty() && built.empty() && !appsWereApplied()) return Ok();
  auto m = appManager(o_);
  if (!m) return Fail(m.error());
  if (owned.empty() && built.empty()) {
    int n = 0;
    Status st = m->RestoreAll(ctx, &n);
    if (n > 0) log::Info("no application or browser blocks remain; blocks removed", {{"count", n}});
    return st;
  }
  std::vector<appblock::Skipped> skipped;
  Status st = m->Apply(ctx, owned, e.Apps.ConfirmRecoveryTools, built, &skipped);
  noteSkipped(skipped);
  return st;
}

void Engine::noteSkipped(const std::vector<appblock::Skipped>& skipped) {
  std::set<std::string> now;
  for (const appblock::Skipped& s : skipped) {
    std::string key = appblock::ruleName(s.rule) + "\n" + s.why.Message();
    now.insert(key);
    bool fresh = false;
    {
      std::lock_guard lock(mu_);
      fresh = !skippedLogged_.contains(key);
    }
    if (fresh) {
      log::Warn("a program the settings block may not be blocked, so it is left out; the other blocks apply",
                {{"app", s.rule.Name()}, {"exe", appblock::ruleName(s.rule)}, {"reason", s.why}});
    }
  }
  // A refusal that went away is logged again should it come back.
  std::lock_guard lock(mu_);
  skippedLogged_ = std::move(now);
}

void Engine::ApplyServiceLock(const config::Config& c) {
  const config::Config e = enforcedSettings(c, loops_.Now());
  if (!runningAsService()) return;
  auto locked = winsvc::IsStopLocked();
  if (!locked) {
    log::Warn("could not read the service's permissions", {{"err", locked.error()}});
    return;
  }
  if (e.Protection.LockService) {
    if (Status st = winsvc::LockStop(); !st) {
      log::Error("could not turn uninstall protection on", {{"err", st.error()}});
    } else if (!*locked) {
      log::Info("uninstall protection on; stopping, deleting and reconfiguring the service is denied to "
                "administrators and interactive users");
    }
    return;
  }
  if (!*locked) return;
  if (Status st = winsvc::UnlockStop(); !st) {
    log::Error("could not turn uninstall protection off", {{"err", st.error()}, {"escape_hatch", "brisel-svc -unlock-service"}});
    return;
  }
  log::Info("uninstall protection off");
}

}  // namespace brisel::svc
