// Brisel's own page-filter browser extension: where its package lies (the
// "extension" folder beside the engine's executable) and taking its
// deployment out of every browser, which -restore-extensions does as well
// as the engine when the page filter is switched off. The engine's
// deployment and its local update server are ExtensionsFeature's.
// Thread safety: no state; callers run deployment one at a time.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace brisel::svc {

// "<folder of this executable>/extension/brisel-filter.crx" (a native
// path). Error: "finding the install directory: <cause>".
[[nodiscard]] Result<std::string> pageFilterPackage();

// The deployment of the package beside the engine removed (Undeploy with
// its identifier); 0 when there is no package.
[[nodiscard]] Result<int> removeOwnExtension();

}  // namespace brisel::svc
