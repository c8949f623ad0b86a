// WinINet's process-wide options the system sets without a handle: telling
// running programs that the proxy settings changed (kOptionSettingsChanged)
// and that they should read them again (kOptionRefresh). The simulation
// counts each call per option.
// Thread safety: safe for concurrent use, also across processes.
#pragma once

#include <cstdint>

#include "internal/base/error.h"

namespace brisel::platform {

inline constexpr uint32_t kInternetOptionRefresh = 37;
inline constexpr uint32_t kInternetOptionSettingsChanged = 39;

// InternetSetOptionW(NULL, option, NULL, 0). Errors carry a WinError.
[[nodiscard]] Status InternetSetOption(uint32_t option);

}  // namespace brisel::platform
