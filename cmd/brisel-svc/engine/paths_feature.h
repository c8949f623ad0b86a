// The folder and file blocks as one feature of the engine: the enforced
// view's path rules put into effect; every block lifted while blocking is
// off or a pause runs; nothing done when there are no rules and nothing
// was ever blocked.
// Thread safety: the feature keeps no state of its own beyond what it was
// made with; the feature table calls Apply under the apply lock, which
// keeps two applications of the blocks apart.
#pragma once

#include <functional>

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/config/change.h"
#include "internal/engineloop/feature.h"

namespace brisel::svc {

class PathBlocksFeature final : public engineloop::Feature {
 public:
  // As a feature: the folder and file blocks follow the paths section and
  // are lifted and put back with a pause.
  std::string_view Name() const override { return "folder and file blocks"; }
  bool Changed(const config::Config& p, const config::Config& n) const override { return config::PathsChanged(p, n); }
  unsigned Follows() const override { return engineloop::kPause; }
  engineloop::FeatureFailure Failure() const override { return {.failed = "could not apply folder and file blocks"}; }
  [[nodiscard]] Status Apply(const Context&, const engineloop::FeatureStep&) override { return Apply(); }

  // o outlives the object; enforced gives the enforced view the loops
  // published, now the loops' clock.
  PathBlocksFeature(const RunOpts& o, std::function<config::Config()> enforced, std::function<Time()> now)
      : o_(o), enforced_(std::move(enforced)), now_(std::move(now)) {}
  PathBlocksFeature(const PathBlocksFeature&) = delete;
  PathBlocksFeature& operator=(const PathBlocksFeature&) = delete;

  // The feature table's step, and the pause's.
  [[nodiscard]] Status Apply();

 private:
  const RunOpts& o_;
  const std::function<config::Config()> enforced_;
  const std::function<Time()> now_;
};

}  // namespace brisel::svc
