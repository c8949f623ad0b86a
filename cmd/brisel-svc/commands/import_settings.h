// -import-settings: the elevated save the interface hands the engine in a
// request file.
// Thread safety: the command runs alone on the main thread.
#pragma once

#include <string>

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"

namespace brisel::svc {

// Repeats the interface's checks and saves the request's settings. Exit
// codes through the entry point: 0, 3 (wrong password or code), 4 (none
// given where one is needed), 1 for anything else.
[[nodiscard]] Status runImportSettings(const std::string& request_path, const RunOpts& o);

}  // namespace brisel::svc
