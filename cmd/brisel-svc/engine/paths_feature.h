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

namespace brisel::svc {

class PathBlocksFeature {
 public:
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
