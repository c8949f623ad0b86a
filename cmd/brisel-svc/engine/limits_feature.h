// The daily limits' state in the engine: the limit keys whose daily time is
// used up today, as the daily-limit loop last found them (nullopt until it
// first has), and what follows from them: launch blocks for the used-up
// programs, the used-up sites for the DNS filter's policy.
// Thread safety: safe for concurrent use; mu_ is held only to read or swap
// the keys.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/apprules/apprules.h"
#include "internal/config/config.h"

namespace brisel::svc {

class DailyLimitsFeature {
 public:
  // Replaces the used-up keys; whether they changed.
  bool SetOut(std::optional<std::set<std::string>> keys);
  // The used-up keys; none before the loop's first count.
  std::set<std::string> UsedUp() const;
  // Launch rules, labelled "<name> (daily time limit)", for the program
  // limits of c whose key is used up (appblock::limitRules).
  std::vector<appblock::Rule> Rules(const config::Config& c) const;
  // The used-up sites, without their "site:" prefix.
  std::vector<std::string> SpentSites() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::set<std::string>> out_;  // under mu_
};

}  // namespace brisel::svc
