#include "cmd/brisel-svc/engine/paths_feature.h"

#include "cmd/brisel-svc/layout.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/pathblock/manager.h"

namespace brisel::svc {

Status PathBlocksFeature::Apply() {
  const Time now = now_();
  const config::Config e = enforced_();
  auto path = pathSnapshotPath(o_);
  if (!path) return Fail(path.error());
  if (e.Paths.Rules.empty() && !FileExists(*path)) return Ok();
  pathblock::Manager m(*path);
  const bool paused = e.Filtering.PauseUntil > now;
  if (!e.Paths.Enabled || paused) {
    int n = 0;
    Status st = m.RestoreAll(&n);
    if (n > 0) {
      log::Info(paused ? "paused; folder and file blocks lifted until the pause ends"
                       : "folder and file blocking is off; blocks removed",
                {{"count", n}});
    }
    return st;
  }
  return m.Apply(e.Paths.Rules);
}

}  // namespace brisel::svc
