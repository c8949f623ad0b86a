#include "cmd/brisel-svc/engine/apps_feature.h"

#include <algorithm>
#include <filesystem>

#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/parts/apps.h"
#include "internal/appset/appset.h"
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
  const appblock::Wanted w = appblock::WantedAt(enforced_(), now_(), limits_.UsedUp());
  if (w.Empty() && !WereApplied()) return Ok();
  std::vector<appblock::Skipped> skipped;
  Status st = applyWanted(ctx, o_, w, &skipped);
  noteSkipped(skipped);
  return st;
}

void ProgramBlocksFeature::noteSkipped(const std::vector<appblock::Skipped>& skipped) {
  std::set<std::string> now;
  for (const appblock::Skipped& s : skipped) {
    std::string key = apprules::ruleName(s.rule) + "\n" + s.why.Message();
    now.insert(key);
    bool fresh = false;
    {
      std::lock_guard lock(mu_);
      fresh = !logged_.contains(key);
    }
    if (fresh) {
      log::Warn("a program the settings block may not be blocked, so it is left out; the other blocks apply",
                {{"app", s.rule.Name()}, {"exe", apprules::ruleName(s.rule)}, {"reason", s.why}});
    }
  }
  // A refusal that went away is logged again should it come back.
  std::lock_guard lock(mu_);
  logged_ = std::move(now);
}

}  // namespace brisel::svc
