// Where every account's proxy settings point now, as the interface's
// health checks ask without asking the engine.
// Thread safety: plain reads of the registry; safe for concurrent use.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace brisel::webproxy {

// The proxy server every account shares through a manual proxy: empty (no
// error) as soon as one account's DefaultConnectionSettings is shorter
// than 12 bytes or lacks the manual-proxy flag (2 in the little-endian
// flags word at byte 8), or one account's ProxyServer differs from the
// previous one's. Errors: SnapshotRoute's, unchanged ("no signed-in user
// account was found to route" when no user hive is loaded).
[[nodiscard]] Result<std::string> RoutedTo();

}  // namespace brisel::webproxy
