// Folder and file blocks from the command line: the view of what is in
// force (-show-paths), adding and removing a block in the settings and
// putting it into effect (-block-path, -unblock-path), and lifting every
// block the machine carries (-restore-paths). The engine's own application
// of the path rules is its feature (engine/paths_feature.h).
// Thread safety: each command runs alone on the main thread.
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

[[nodiscard]] Status runShowPaths(const RunOpts& o);
[[nodiscard]] Status runBlockPath(const RunOpts& o);
[[nodiscard]] Status runUnblockPath(const RunOpts& o);
[[nodiscard]] Status runRestorePaths(const RunOpts& o);

}  // namespace brisel::svc
