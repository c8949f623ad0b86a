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

namespace brisel::browserlock {

// One row of the browser table.
struct Browser {
  std::string Name{};               // public name, e.g. "Opera"
  std::vector<std::string> Exes{};  // lower-case executable file names
  bool Supported = false;         // held by machine policy
  std::string Vendor{};   // lower-case text looked for in CompanyName; empty: unused
  std::string Product{};  // lower-case text looked for in ProductName; empty: unused
  std::string Marker{};   // relative path beside the executable only in this browser
  bool operator==(const Browser&) const = default;
};

// The 49-row browser table in its fixed order.
std::span<const Browser> Table();
// Executable names never blocked by name; a running program under one of
// them is exempt only where the real one lives (ExemptAt).
std::span<const std::string_view> Exempt();
bool IsExempt(std::string_view exe);

// The verdict on one executable.
struct Match {
  std::string Name{};    // table name, product name or executable name
  std::string Why{};     // why stopped or left alone; empty for a listed browser
  bool Named = false;  // recognised by name, OriginalFilename, company or product
  bool operator==(const Match&) const = default;
};

// Which kinds of table rows list an executable name.
enum class Class : int {
  NotListed = 0,
  SupportedOnly = 1,
  UnsupportedOnly = 2,
  Both = 3,
};

// The normalised executable name: white space then double quotes trimmed
// (empty stays empty), "/" read as "\", the last path element, lower-cased.
std::string ExeOf(std::string_view path_or_name);
// The class of the normalised name; an empty name is NotListed.
Class Classify(std::string_view name);
// The executable names to block: every name listed only by unsupported
// rows, not exempt and not in the allow list (normalised), sorted.
std::vector<std::string> Blocked(const std::vector<std::string>& allow);
// The first unsupported row listing the normalised name; nullopt when none.
std::optional<Browser> Named(std::string_view name);
// Whether the normalised name equals a normalised entry of the allow list.
bool Allowed(const std::vector<std::string>& allow, std::string_view name);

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
std::pair<Match, bool> Identify(const std::string& path);

// One running process and the full path of its image (Windows text).
struct Process {
  int PID = 0;
  std::string Image{};
};
// The running processes with a readable image path (others are skipped).
[[nodiscard]] Result<std::vector<Process>> Processes();

}  // namespace brisel::browserlock
