// The machine this process runs on, as the path rules see it: its known
// folders, the folder of the running program and its file system, read
// through the platform layer. The rules themselves (internal/pathrules) stay
// pure; this is the one place they meet the machine.
// Thread safety: every function is safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/pathrules/pathrules.h"

namespace brisel::pathblock {

// The folders as the system knows them (its known folders, never this
// process's environment, which whoever started it can set at will).
pathrules::Machine CurrentMachine();

// RefusedDirs and Check against CurrentMachine().
std::vector<std::string> RefusedDirs();
[[nodiscard]] Status Check(std::string_view path);

}  // namespace brisel::pathblock
