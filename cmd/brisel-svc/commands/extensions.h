// Force-installed browser extensions from the command line: what each
// browser holds (-show-extensions), enforcing and releasing one in the
// settings and putting it into effect (-enforce-extension,
// -release-extension), and lifting every extension policy Brisel wrote
// (-restore-extensions).
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <string>

#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/options.h"
#include "cmd/brisel-svc/parts/extensions.h"
#include "internal/base/error.h"
#include "internal/base/duration.h"
#include "internal/config/config.h"
#include "internal/extguard/manager.h"

namespace brisel::svc {

[[nodiscard]] Status runShowExtensions(const RunOpts& o);
[[nodiscard]] Status runEnforceExtension(const RunOpts& o);
[[nodiscard]] Status runReleaseExtension(const RunOpts& o);
[[nodiscard]] Status runRestoreExtensions(const RunOpts& o);

}  // namespace brisel::svc
