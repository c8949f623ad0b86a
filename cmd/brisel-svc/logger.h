// The engine program's logger and the password hand-over file. As a
// service the engine logs to "brisel.log" in the machine data folder (and
// sends crash reports to "crash.log" beside it); from a console it logs to
// standard error.
// Thread safety: newLogger runs once on the main thread at start-up; the
// logger it installs is safe for concurrent use.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace brisel::svc {

// Installs the process's logger with the debug threshold when debug is
// set, else info. A log file that cannot be set up leaves standard error,
// without a word.
void newLogger(bool debug);

// Reads the file, always deletes it, and returns its text decoded (a
// UTF-16LE or UTF-8 byte-order mark honoured, UTF-16LE without a mark
// recognised, trailing carriage returns and line feeds cut). Errors:
// "reading the password file: <cause>", "removing the password file: <cause>".
[[nodiscard]] Result<std::string> consumePasswordFile(const std::string& path);

// UTF-16LE bytes as UTF-8 (unpaired surrogates become U+FFFD).
std::string utf16leToUTF8(std::string_view bytes);

}  // namespace brisel::svc
