// Where the machine-wide data of Brisel lives: the folder "Brisel" under the
// machine's ProgramData known folder (C:\ProgramData\Brisel). It holds the
// machine settings, the statistics database, the lists cache, the log files
// and the engine's snapshots.
// Thread safety: safe for concurrent use.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace brisel::winsvc {

// The machine data folder as a path this build's file functions open (on
// Windows "C:\ProgramData\Brisel"; in the simulation the same folder under
// the machine root). Callers join file names to it; platform::ToWindowsPath
// gives its Windows text for people. The folder is not created here.
// Errors: "locating ProgramData: <cause>" when the known folder cannot be read.
[[nodiscard]] Result<std::string> MachineDataDir();

}  // namespace brisel::winsvc
