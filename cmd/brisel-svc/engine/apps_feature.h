// The program blocks as one feature of the engine: the owner's program
// rules, the remote-access tools, the browsers the browser lock stops, the
// programs whose daily time is used up and those the plans block now,
// merged into one set (one launch block per program) and handed to the
// block manager; during a pause only the remote-access tools stay blocked.
// A built rule the manager refuses is logged once, until it stops being
// refused.
// Thread safety: safe for concurrent use; the feature table calls Apply
// under the apply lock. mu_ is held only to read or swap what was logged.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cmd/brisel-svc/engine/limits_feature.h"
#include "cmd/brisel-svc/options.h"
#include "internal/appblock/manager.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/config/change.h"
#include "internal/engineloop/feature.h"

namespace brisel::svc {

class ProgramBlocksFeature final : public engineloop::Feature {
 public:
  // As a feature: the program blocks hold the browser lock's launch blocks,
  // the plans' programs and the remote-access tools besides the apps
  // section; a pause, the plans and the daily limits change them too.
  std::string_view Name() const override { return "application blocks"; }
  bool Changed(const config::Config& p, const config::Config& n) const override {
    return config::AppsChanged(p, n) || config::LockChanged(p, n) || config::PlansChanged(p, n) ||
           config::RemoteAccessChanged(p, n);
  }
  unsigned Follows() const override { return engineloop::kPause | engineloop::kPlans | engineloop::kLimits; }
  engineloop::FeatureFailure Failure() const override { return {.failed = "could not apply application blocks"}; }
  [[nodiscard]] Status Apply(const Context& ctx, const engineloop::FeatureStep&) override { return Apply(ctx); }

  // o and limits outlive the object; enforced gives the enforced view the
  // loops published, now the loops' clock.
  ProgramBlocksFeature(const RunOpts& o, const DailyLimitsFeature& limits,
                       std::function<config::Config()> enforced, std::function<Time()> now);
  ProgramBlocksFeature(const ProgramBlocksFeature&) = delete;
  ProgramBlocksFeature& operator=(const ProgramBlocksFeature&) = delete;

  // The feature table's step: the machine's program blocks brought in line
  // with the enforced view.
  [[nodiscard]] Status Apply(const Context& ctx);
  // Whether app-snapshot.json exists, so blocks may have to be removed.
  bool WereApplied() const;

 private:
  // Logs each refused rule once, until it stops being refused.
  void noteSkipped(const std::vector<appblock::Skipped>& skipped);

  const RunOpts& o_;
  const DailyLimitsFeature& limits_;
  const std::function<config::Config()> enforced_;
  const std::function<Time()> now_;
  std::mutex mu_;
  std::set<std::string> logged_;  // under mu_: "<exe>\n<reason>" logged
};

}  // namespace brisel::svc
