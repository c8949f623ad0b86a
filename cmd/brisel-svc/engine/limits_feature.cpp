#include "cmd/brisel-svc/engine/limits_feature.h"

#include "internal/appset/appset.h"
#include "internal/limits/limits.h"

namespace brisel::svc {

bool DailyLimitsFeature::SetOut(std::optional<std::set<std::string>> keys) {
  std::lock_guard lock(mu_);
  if (out_ == keys) return false;
  out_ = std::move(keys);
  return true;
}

std::set<std::string> DailyLimitsFeature::UsedUp() const {
  std::lock_guard lock(mu_);
  return out_.value_or(std::set<std::string>{});
}

std::vector<apprules::Rule> DailyLimitsFeature::Rules(const config::Config& c) const {
  return appblock::limitRules(c, UsedUp());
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
