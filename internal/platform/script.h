// Scripting the simulated machine from tests: make a platform operation fail
// with a given Windows error code. The script is state of the machine (kept
// under the machine root), so it reaches child processes started by a test
// as well. A Win32 build has no script; tests that need one skip there.
// Thread safety: safe for concurrent use, also across processes.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"

namespace brisel::platform::script {

// Operation names that consult the script, with the path they name:
//   "KnownFolder"          (the folder's Windows text, e.g. "C:\ProgramData")
//   "CurrentAccount"       (no path)
//   "GetFileSecurity", "SetFileDacl", "SetFileOwner", "CreateFileExclusive",
//   "FileWrite"            (the native path given to the call; FileWrite: the
//                           path the file was created with)
// Makes the next `times` calls of `op` whose path equals `path` (any path
// when empty) fail with `code`; times < 0 means every call from now on.
[[nodiscard]] Status FailWith(const std::string& op, uint32_t code,
                              const std::string& path = "", int times = 1);
// Removes every scripted failure.
[[nodiscard]] Status ClearFailures();

// For implementations: consumes a matching scripted failure and returns its
// code, or 0 when none applies.
uint32_t TakeFailure(const std::string& op, const std::string& path);

}  // namespace brisel::platform::script
