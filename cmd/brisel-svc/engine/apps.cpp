// The rules of the engine's one set of program blocks (apps.h).
#include "cmd/brisel-svc/engine/apps.h"

#include <algorithm>

#include "internal/browserlock/browserlock.h"
#include "internal/config/plans.h"
#include "internal/remoteaccess/remoteaccess.h"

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

}  // namespace brisel::svc
