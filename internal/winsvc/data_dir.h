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

// The lists cache of an engine run by this account (not as the service):
// "Brisel\lists" under the account's local application data folder. The
// engine keeps its lists there and the interface reads them from there.
// Errors: "locating cache dir: <cause>". The folder is not created here.
[[nodiscard]] Result<std::string> UserListCacheDir();

// Where a record of what the engine changed on the machine lives when no
// database was named: the machine data folder's file of userPath's name,
// which the service keeps, so a console run, the service and the interface
// find each other's records; userPath only while it exists and the
// machine's does not (an earlier console run's). userPath when the machine
// folder is unknown.
std::string SharedRecordPath(const std::string& userPath);

}  // namespace brisel::winsvc
