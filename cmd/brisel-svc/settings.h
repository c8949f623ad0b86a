// The engine program's settings: which settings file is meant, loading it
// over the defaults with the settings flags of the command line applied and
// validated, and the last good copy a service keeps beside the file.
// Thread safety: pure functions of their arguments and of the files they
// read; safe for concurrent use.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/config/enforced.h"

namespace brisel::svc {

// Whether this process runs as a Windows service (the service manager
// started it). A test that fails counts as no.
bool runningAsService();

// The comma-separated items, each trimmed, empty ones dropped.
std::vector<std::string> splitList(std::string_view text);
// The comma-separated addresses, each given a port: kept when it already
// reads host:port or [v6]:port, else ":53" appended, or "[v6]:53".
std::vector<std::string> normalizeBootstrap(std::string_view text);
// The custom lists that -list-file and -list-url describe, files first,
// each with the -list-format (hosts when empty) and no name.
std::vector<config::CustomList> flagCustomLists(const RunOpts& o);
// (safe search on, YouTube mode) for the -safe-search word, case-sensitive.
// Error: "-safe-search {:?}: want on, off, strict, moderate or search-only".
[[nodiscard]] Result<std::pair<bool, std::string>> safeSearchModeFor(std::string_view text);
// The settings with every explicitly given settings flag applied (not
// validated). An empty explicit set changes nothing.
config::Config applyFlagOverrides(const std::set<std::string>& explicit_, config::Config c,
                                  const RunOpts& o);
// The settings flags among the explicit set, with their dash, in the order
// of settingsFlags().
std::vector<std::string> givenSettingsFlags(const std::set<std::string>& explicit_);

// The arguments the service is installed with: the arguments after the
// program name, less -service with its action, the 27 settings flags (they
// are saved into the settings file instead) and -password and
// -with-password-file (a password must never be stored in the service's
// command line, which any user can read), each with its value. An argument
// is named by its text without leading dashes, up to "="; without "=", a
// next argument that does not begin with a dash is its value.
std::vector<std::string> serviceInstallArgs(const std::vector<std::string>& args);

// The machine settings path (config::DefaultPath); replaceable for tests of
// the password gates.
extern std::function<Result<std::string>()> machineSettingsPath;

// The settings file: -config; else the machine file for a service, an
// elevated process, or when the machine file exists; else the per-user
// file ("locating config dir: <cause>").
[[nodiscard]] Result<std::string> settingsPath(const RunOpts& o);

// What loadSettings gives: the path (whenever it was resolved) and the
// settings, overridden and validated.
struct Loaded {
  std::string Path;
  config::Config Cfg;
};
// Resolves the path, loads the file over the defaults (a missing file is the
// defaults), applies the explicit settings flags and validates ("settings after
// flag overrides: <cause>"). On error *path_out (when given) still holds a
// resolved path.
[[nodiscard]] Result<Loaded> loadSettings(const std::set<std::string>& explicit_, const RunOpts& o,
                                          std::string* path_out = nullptr);
// The last good copy beside the settings file, trusted only while Users
// cannot write the folder ("any user can write to the data directory, so
// the copy there cannot be trusted"), overridden and validated.
[[nodiscard]] Result<config::Config> loadLastGood(const std::string& settings_path,
                                                  const std::set<std::string>& explicit_,
                                                  const RunOpts& o);

// The settings a service command checks a password against, and a note for
// the user (empty when there is nothing to say).
struct Gate {
  config::Config Cfg;
  std::string Note;
};
// The machine-wide file (never -config); when it is missing or cannot be
// read, the last good copy; when neither can be had (or the path cannot be
// formed), the defaults, which ask nothing. Never fails: the note says
// which copy is used, or why nothing is asked.
Gate serviceGate(const RunOpts& o);

// The settings as JSON indented by two spaces, without a final new line.
[[nodiscard]] Result<std::string> marshalIndent(const config::Config& c);

// The settings as enforced now: the hard-moment view, then the focus view.

}  // namespace brisel::svc
