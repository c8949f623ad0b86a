// What the engine's extensions feature and the extension commands share:
// the manager of force-installed extensions over ext-snapshot.json, and the
// saved settings' rules put into effect through it.
// Thread safety: the functions keep no state; the engine applies extensions
// under its apply lock, a command alone on the main thread.
#pragma once

#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/options.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/extguard/manager.h"

namespace brisel::svc {

// A manager over extSnapshotPath with the given watch interval.
[[nodiscard]] Result<extguard::Manager> extManager(const RunOpts& o, Duration watch_every = Second * 30);

// The saved settings' extension rules put into effect by m: nothing while
// there are no rules and nothing was applied; a warning without
// administrator rights; everything released while enforcement is off.
[[nodiscard]] Status applyExtensions(const extguard::Manager& m, const config::Config& c, bool elevated);

}  // namespace brisel::svc
