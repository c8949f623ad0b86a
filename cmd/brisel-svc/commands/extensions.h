// Force-installed browser extensions from the command line: what each
// browser holds (-show-extensions), enforcing and releasing one in the
// settings and putting it into effect (-enforce-extension,
// -release-extension), and lifting every extension policy Brisel wrote
// (-restore-extensions); and the application of the settings' rules, which
// the running engine shares.
// Thread safety: each command runs alone on the main thread; the engine
// applies extensions under its apply lock.
#pragma once

#include <string>

#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"
#include "internal/base/duration.h"
#include "internal/config/config.h"
#include "internal/extguard/manager.h"

namespace brisel::svc {

// A manager over extSnapshotPath with the given watch interval.
[[nodiscard]] Result<extguard::Manager> extManager(const RunOpts& o, Duration watch_every = Second * 30);

// The saved settings' extension rules put into effect by m: nothing while
// there are no rules and nothing was applied; a warning without
// administrator rights; everything released while enforcement is off.
[[nodiscard]] Status applyExtensions(const extguard::Manager& m, const config::Config& c, bool elevated);

[[nodiscard]] Status runShowExtensions(const RunOpts& o);
[[nodiscard]] Status runEnforceExtension(const RunOpts& o);
[[nodiscard]] Status runReleaseExtension(const RunOpts& o);
[[nodiscard]] Status runRestoreExtensions(const RunOpts& o);

}  // namespace brisel::svc
