#include "cmd/brisel-svc/engine/apps_feature.h"

#include <algorithm>
#include <filesystem>

#include "cmd/brisel-svc/commands/apps.h"
#include "cmd/brisel-svc/engine/apps.h"
#include "cmd/brisel-svc/layout.h"
#include "internal/base/log.h"

namespace brisel::svc {

ProgramBlocksFeature::ProgramBlocksFeature(const RunOpts& o, const DailyLimitsFeature& limits,
                                           std::function<config::Config()> enforced, std::function<Time()> now)
    : o_(o), limits_(limits), enforced_(std::move(enforced)), now_(std::move(now)) {}

bool ProgramBlocksFeature::WereApplied() const {
  auto path = appSnapshotPath(o_);
  return path && std::filesystem::exists(*path);
}

Status ProgramBlocksFeature::Apply(const Context& ctx) {
  const Time now = now_();
  const config::Config e = enforced_();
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
  if (owned.empty() && built.empty() && !WereApplied()) return Ok();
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

void ProgramBlocksFeature::noteSkipped(const std::vector<appblock::Skipped>& skipped) {
  std::set<std::string> now;
  for (const appblock::Skipped& s : skipped) {
    std::string key = appblock::ruleName(s.rule) + "\n" + s.why.Message();
    now.insert(key);
    bool fresh = false;
    {
      std::lock_guard lock(mu_);
      fresh = !logged_.contains(key);
    }
    if (fresh) {
      log::Warn("a program the settings block may not be blocked, so it is left out; the other blocks apply",
                {{"app", s.rule.Name()}, {"exe", appblock::ruleName(s.rule)}, {"reason", s.why}});
    }
  }
  // A refusal that went away is logged again should it come back.
  std::lock_guard lock(mu_);
  logged_ = std::move(now);
}

}  // namespace brisel::svc
