// The wanted program blocks (appset.h).
#include "internal/appset/appset.h"

#include <algorithm>

#include "internal/browserlock/browserlock.h"
#include "internal/config/plans.h"
#include "internal/remoteaccess/remoteaccess.h"

namespace brisel::appblock {
namespace {

bool launchBlocks(const std::vector<apprules::Rule>& rules, const std::string& exe) {
  return std::ranges::any_of(
      rules, [&](const apprules::Rule& r) { return apprules::NormalizeExe(r.Exe) == exe && r.Has(apprules::kLaunch); });
}

}  // namespace

apprules::Rule launchRule(std::string exe, std::string label) {
  return apprules::Rule{.Exe = std::move(exe), .Label = std::move(label), .Methods = {std::string(apprules::kLaunch)}};
}

std::vector<apprules::Rule> remoteAccessRules(const config::Config& c) {
  std::vector<apprules::Rule> out;
  if (!c.RemoteAccess.Block) return out;
  for (const remoteaccess::Tool& t : remoteaccess::Tools()) {
    if (std::ranges::find(c.RemoteAccess.Allow, t.ID) != c.RemoteAccess.Allow.end()) continue;
    for (const std::string& exe : t.Exes) out.push_back(launchRule(exe, t.Name));
  }
  return out;
}

std::vector<apprules::Rule> browserLockRules(const config::Config& c) {
  std::vector<apprules::Rule> out;
  if (!c.Lock.Enabled) return out;
  for (const std::string& exe : browsertable::Blocked(c.Lock.Allow)) {
    auto row = browsertable::Named(exe);
    out.push_back(launchRule(exe, row ? row->Name : ""));
  }
  return out;
}

std::vector<apprules::Rule> appRules(const config::Config& c) {
  std::vector<apprules::Rule> out;
  if (c.Apps.Enabled) out = c.Apps.Rules;
  std::ranges::move(remoteAccessRules(c), std::back_inserter(out));
  std::ranges::move(browserLockRules(c), std::back_inserter(out));
  return out;
}

std::vector<apprules::Rule> planRules(Time t, const config::Config& c) {
  std::vector<apprules::Rule> out;
  for (const std::string& exe : config::PlanAppsAt(c, t)) out.push_back(launchRule(exe, exe + " (blocking plan)"));
  return out;
}

std::vector<apprules::Rule> limitRules(const config::Config& c, const std::set<std::string>& used_up) {
  std::vector<apprules::Rule> rules;
  if (!c.Limits.Enabled) return rules;
  for (const config::TimeLimit& l : c.Limits.Rules) {
    if (l.Exe.empty() || !used_up.contains(l.Key())) continue;
    rules.push_back(launchRule(l.Exe, l.Name() + " (daily time limit)"));
  }
  return rules;
}

void mergeLaunchRules(const std::vector<apprules::Rule>& owned, std::vector<apprules::Rule>* built,
                      const std::vector<apprules::Rule>& candidates) {
  for (const apprules::Rule& c : candidates) {
    if (launchBlocks(owned, c.Exe) || launchBlocks(*built, c.Exe)) continue;
    built->push_back(c);
  }
}

Wanted WantedAt(const config::Config& enforced, Time now, const std::set<std::string>& used_up) {
  Wanted w;
  w.ConfirmRecoveryTools = enforced.Apps.ConfirmRecoveryTools;
  // During a pause only the remote-access tools stay blocked.
  if (enforced.Filtering.Paused(now)) {
    w.Built = remoteAccessRules(enforced);
    return w;
  }
  if (enforced.Apps.Enabled) w.Owned = enforced.Apps.Rules;
  w.Built = remoteAccessRules(enforced);
  std::ranges::move(browserLockRules(enforced), std::back_inserter(w.Built));
  mergeLaunchRules(w.Owned, &w.Built, limitRules(enforced, used_up));
  mergeLaunchRules(w.Owned, &w.Built, planRules(now, enforced));
  return w;
}

std::set<std::string> UsedUp(limits::Ledger ledger, const config::Config& enforced, Time now) {
  if (!enforced.Limits.Enabled) return {};
  ledger.Roll(now);
  const std::vector<std::string> out = ledger.Out(enforced.Limits.Rules, now);
  return {out.begin(), out.end()};
}

}  // namespace brisel::appblock
