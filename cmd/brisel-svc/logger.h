// The engine program's logger. As a
// service the engine logs to "brisel.log" in the machine data folder (and
// sends crash reports to "crash.log" beside it); from a console it logs to
// standard error.
// Thread safety: newLogger runs once on the main thread at start-up, and
// openServiceLogAgain once on the engine's start; the logger they install
// is safe for concurrent use.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace brisel::svc {

// Installs the process's logger with the debug threshold when debug is
// set, else info. A log file that cannot be set up leaves standard error,
// without a word.
void newLogger(bool debug);

// As a service whose log file or crash file could not be opened by
// newLogger (a link planted under either name is never followed), tries
// that one again: the engine's start calls it once it has taken its data
// folder back, and the link with it. Otherwise does nothing.
void openServiceLogAgain();

}  // namespace brisel::svc
