// Asking Windows to apply group policy again now (RefreshPolicyEx), which
// browsers and other programs read their machine policies from.
// Thread safety: safe for concurrent use, also across processes.
#pragma once

#include "internal/base/error.h"

namespace brisel::platform {

// Refreshes machine (`machine` true) or user policy, at once when `force`
// (RP_FORCE). Errors carry the WinError the system reports.
[[nodiscard]] Status RefreshPolicyEx(bool machine, bool force);

}  // namespace brisel::platform
