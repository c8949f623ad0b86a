// Browser catalogue and identification: which programs are web browsers,
// which of them Brisel holds by machine policy (supported) and which it
// cannot police (unsupported: blocked from starting and stopped while the
// browser lock is on). Identify decides for a running executable whether it
// is such a browser, even renamed or unlisted, from its version resource and
// the engine files beside it.
// Thread safety: the tables are read-only; every function is safe for
// concurrent use. Identify reads other programs' files and may be slow.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/browsertable/browsertable.h"

namespace brisel::browserlock {

// Paths here are full paths as the system shows them (Windows text); a
// native POSIX path is accepted as it is.

// Three texts of a file's version resource; all empty on any failure.
struct VersionInfo {
  std::string CompanyName{};
  std::string ProductName{};
  std::string OriginalFilename{};
  bool operator==(const VersionInfo&) const = default;
};
VersionInfo versionInfo(const std::string& path);

// Whether the file is in the folder, or in one of its version-named
// sub-folders (a name that starts with a digit and holds a ".").
bool hasFile(const std::string& folder, std::string_view file);
// The embedded engine the folder holds, described for people
// ("libcef.dll, the Chromium Embedded Framework" or "resources\app.asar, an
// Electron application"), or empty.
std::string embedded(const std::string& folder);

// Whether the executable at this full path is one of the exempt programs:
// brisel.exe and brisel-svc.exe in the folder of this process's own
// executable (a copy under their names anywhere else is not exempt);
// msedgewebview2.exe and webview2.exe wherever they lie (applications ship
// the runtime in their own folder), unless their version resource names an
// unsupported browser as their original file or maker.
bool ExemptAt(const std::string& path);

// The verdict on the executable at this full path and whether it is to be
// stopped. An empty name or an exempt program (ExemptAt) gives an empty
// Match, not to stop.
std::pair<browsertable::Match, bool> Identify(const std::string& path);

// One running process and the full path of its image (Windows text).
struct Process {
  int PID = 0;
  std::string Image{};
};
// The running processes with a readable image path (others are skipped).
[[nodiscard]] Result<std::vector<Process>> Processes();

}  // namespace brisel::browserlock
