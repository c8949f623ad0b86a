// The installer's questions to the engine, answered through exit codes, and
// the password files through which the installer and the interface hand the
// engine a password without putting it on a command line: -uninstall-gate,
// -check-password-file, -set-password-file, -partner-name, -hard-moment and
// the reading of -with-password-file.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"
#include "internal/base/time.h"

namespace brisel::svc {

// -uninstall-gate: exit 5 (a partner or a password in force) or 0.
[[nodiscard]] Status runUninstallGate(const RunOpts& o);
// -check-password-file F: 0 accepted, 3 wrong, 4 nothing to check or empty.
[[nodiscard]] Status runCheckPasswordFile(const RunOpts& o);
// -set-password-file F: 0 set (or nothing given), 6 a password was stored.
[[nodiscard]] Status runSetPasswordFile(const RunOpts& o);
// -partner-name: exit 5 with the name printed, or 0.
[[nodiscard]] Status runPartnerName(const RunOpts& o);
// -hard-moment: exit 8 with its end printed, or 0.
[[nodiscard]] Status runHardMoment(const RunOpts& o);

// Reads a password file in the hand-off form, deletes it and decodes it.
// Only a regular file in the hand-off form is touched: "brisel-*.json" in
// the temporary folder, or the installer's "password" in "Brisel-update"
// there; any other path is refused with "refusing the password file {:?}:
// ..." and nothing is deleted. Errors:
// "reading the password file: <cause>", "removing the password file: <cause>".
[[nodiscard]] Result<std::string> consumePasswordFile(const std::string& path);

// The password text of a file's bytes: a UTF-16LE or UTF-8 byte-order mark
// honoured, UTF-16LE without one recognised, line ends at the end cut.
std::string decodePassword(std::string_view bytes);
// Even length of at least 2, and a zero at an odd position or not UTF-8.
bool looksUTF16LE(std::string_view bytes);
// UTF-16LE bytes as UTF-8 (unpaired surrogates become U+FFFD).
std::string utf16LE(std::string_view bytes);
// "until HH:MM", "until HH:MM tomorrow" or "until HH:MM on Weekday D Month".
std::string hardMomentEnds(Time end, Time now);

}  // namespace brisel::svc
