#include "cmd/brisel-svc/engine/limits_feature.h"

#include "cmd/brisel-svc/engine/apps.h"
#include "internal/limits/limits.h"

namespace brisel::svc {

bool DailyLimitsFeature::SetOut(std::optional<std::set<std::string>> keys) {
  std::lock_guard lock(mu_);
  if (out_ == keys) return false;
  out_ = std::move(keys);
  return true;
}

std::vector<appblock::Rule> DailyLimitsFeature::Rules(const config::Config& c) const {
  std::optional<std::set<std::string>> out;
  {
    std::lock_guard lock(mu_);
    out = out_;
  }
  std::vector<appblock::Rule> rules;
  if (!out || !c.Limits.Enabled) return rules;
  for (const config::TimeLimit& l : c.Limits.Rules) {
    if (l.Exe.empty() || !out->contains(l.Key())) continue;
    rules.push_back(launchRule(l.Exe, l.Name() + " (daily time limit)"));
  }
  return rules;
}

std::vector<std::string> DailyLimitsFeature::SpentSites() const {
  std::vector<std::string> sites;
  std::lock_guard lock(mu_);
  for (const std::string& k : out_.value_or(std::set<std::string>{})) {
    if (k.starts_with(limits::kSitePrefix)) sites.push_back(k.substr(limits::kSitePrefix.size()));
  }
  return sites;
}

}  // namespace brisel::svc
