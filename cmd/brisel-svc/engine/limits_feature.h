// Daily limits as one feature of the engine's table: the limit keys whose
// daily time is used up today, as the daily-limit watch last found them
// (nullopt until it first has), and what follows from them: launch blocks
// for the used-up programs, the used-up sites for the DNS filter's policy.
// At start it takes the limits already used up today from limits.json, so
// the program blocks and the policy applied in the same walk hold them at
// once; afterwards the daily-limit watch (limits_watch.h) counts the time
// and posts the daily-limits event when a limit is used up or renewed.
// Thread safety: safe for concurrent use; mu_ is held only to read or swap
// the keys. Apply runs under the apply lock, as every feature's.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/apprules/apprules.h"
#include "internal/base/context.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/engineloop/feature.h"

namespace brisel::svc {

// What the feature reads of the engine and where it hands its findings.
// Every hook may be left empty (nothing is read or handed on).
struct DailyLimitsHooks {
  // The folder of limits.json; empty when the settings have no file.
  std::function<std::string()> Folder;
  // The one clock of the engine.
  const brisel::Clock* Timer = nullptr;
  // The used-up sites to the filter's policy; apply lock held.
  std::function<void(std::vector<std::string>)> PublishSpent;
};

class DailyLimitsFeature final : public engineloop::Feature {
 public:
  DailyLimitsFeature() = default;
  explicit DailyLimitsFeature(DailyLimitsHooks h) : h_(std::move(h)) {}

  std::string_view Name() const override { return "daily limits"; }
  // An edit of the limits is counted by the watch's next tick.
  bool Changed(const config::Config&, const config::Config&) const override { return false; }
  // At start: the limits already used up today in force at once.
  [[nodiscard]] Status Apply(const Context& ctx, const engineloop::FeatureStep& s) override;

  // Replaces the used-up keys; whether they changed.
  bool SetOut(std::optional<std::set<std::string>> keys);
  // The used-up keys; none before the loop's first count.
  std::set<std::string> UsedUp() const;
  // Launch rules, labelled "<name> (daily time limit)", for the program
  // limits of c whose key is used up (appblock::limitRules).
  std::vector<apprules::Rule> Rules(const config::Config& c) const;
  // The used-up sites, without their "site:" prefix.
  std::vector<std::string> SpentSites() const;

 private:
  // Today's used-up keys from limits.json, published to the policy.
  void prime(const config::Config& enforced);

  DailyLimitsHooks h_;
  mutable std::mutex mu_;
  std::optional<std::set<std::string>> out_;  // under mu_
};

}  // namespace brisel::svc
