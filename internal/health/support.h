// The support report: one plain text file on the Desktop for the maker's
// support, describing this machine, the service, every health check, the
// settings in counts and switches, and the ends of the engine's and the
// window's logs. It copies no lists and no passwords, and no browsing
// history: in every line (the machine, the health checks, the settings and
// the logs) the value of every field the logger's tables say can hold a
// name, an address or a secret (log::kNameFields, log::HoldsSecret) is
// replaced by "(removed)", and so is every credential, address, host name
// and backup code found in any value (scrub.cpp), but for the host names a
// health finding lists on purpose (the hosts file's entries).
// Thread safety: no state; built and written on the caller's thread (it runs
// the full health checks there).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/uiapi/api.h"

namespace brisel::health {

// Where the report goes and what it names.
struct SupportOptions {
  std::string_view Version;  // the running version
  // The interface's per-user data folder with its own log and crash log;
  // an error leaves the window sections out.
  Result<std::string> UserDataDir = Fail(Errorf("no user data folder"));
};

// Builds the report and writes it, with a byte-order mark, to "Brisel
// support report YYYY-MM-DD HHMM.txt" on the Desktop (a second save in the
// same minute replaces the first). Errors: "finding the desktop: <cause>",
// "writing the report: <cause>".
[[nodiscard]] Result<std::string> SupportReport(const uiapi::API& api, const Context& ctx, const SupportOptions& o);

// --- The parts, named for the tests. Every line ends in CR LF.
std::string supportReport(const uiapi::API& api, const Context& ctx, const SupportOptions& o, Time written);
void writeSettingsSummary(std::string* out, const config::Config& c);
// The last `count` lines of path's ".1" generation and path together.
void writeTail(std::string* out, std::string_view title, const std::string& path, size_t count);
// "ProductName DisplayVersion (build CurrentBuild.UBR)" with what the
// registry leaves out left out, or "unknown (...)" when it names nothing.
std::string windowsVersion();
// Appends text and CR LF.
void crlfLine(std::string* out, std::string_view text);
// A line of the report with its names, addresses and credentials replaced
// by "(removed)"; plain numbers, such as a name field's count, stay, and so
// do the host names in keep (those a health finding lists on purpose).
std::string scrubLogLine(std::string_view line, std::span<const std::string> keep = {});
// Appends a line of the report, scrubbed as above, and CR LF: every line
// but the note to the reader goes through here.
void reportLine(std::string* out, std::string_view text, std::span<const std::string> keep = {});

}  // namespace brisel::health
