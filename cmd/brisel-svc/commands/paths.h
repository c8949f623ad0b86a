// Folder and file blocks from the command line: the view of what is in
// force (-show-paths), adding and removing a block in the settings and
// putting it into effect (-block-path, -unblock-path), and lifting every
// block the machine carries (-restore-paths); and the engine's application
// of the settings' path rules, which the running engine shares.
// Thread safety: each command runs alone on the main thread; applyPaths runs
// under the engine's apply lock.
#pragma once

#include <string>

#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/pathblock/manager.h"

namespace brisel::svc {

// A block manager over pathSnapshotPath.
[[nodiscard]] Result<pathblock::Manager> pathManager(const RunOpts& o);

// The saved settings' path rules put into effect now, from their enforced
// view: nothing when there are no rules and nothing was ever blocked; every
// block lifted while blocking is off or a pause runs; else Apply.
[[nodiscard]] Status applyPaths(const RunOpts& o, const config::Config& saved);

[[nodiscard]] Status runShowPaths(const RunOpts& o);
[[nodiscard]] Status runBlockPath(const RunOpts& o);
[[nodiscard]] Status runUnblockPath(const RunOpts& o);
[[nodiscard]] Status runRestorePaths(const RunOpts& o);

}  // namespace brisel::svc
