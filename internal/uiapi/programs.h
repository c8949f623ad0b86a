// Programs to pick instead of typing: what runs now, one row a program
// (RunningApps), and what the machine's uninstall registry knows, each
// resolved to a real executable (InstalledApps). Windows' own programs,
// uninstallers, updaters and shared components are never offered; the
// rows say which names can never be blocked or need confirmation.
// Thread safety: safe for concurrent use; each call reads the machine anew.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/error.h"

namespace brisel::uiapi {

struct RunningApp {
  std::string Exe;                 // "exe": lower-case file name
  std::string Path;                // "path": the first process's image path
  int64_t Instances = 0;           // "instances"
  bool Refused = false;            // "refused": never-block or own program
  bool NeedsConfirmation = false;  // "needsConfirmation": a recovery tool
};
void to_json(Json& j, const RunningApp& a);

struct InstalledApp {
  std::string Name;                // "name": DisplayName, trimmed
  std::string Exe;                 // "exe"
  std::string Path;                // "path": full, cleaned
  std::string Publisher;           // "publisher", left out when empty
  bool Refused = false;            // "refused"
  bool NeedsConfirmation = false;  // "needsConfirmation"
};
void to_json(Json& j, const InstalledApp& a);

// The running programs grouped by executable name, most processes first
// (ties by name), at most 80. Error: the process snapshot's, unwrapped.
[[nodiscard]] Result<std::vector<RunningApp>> RunningApps();
// The installed programs of the machine's and this account's uninstall
// keys, one a path (the first wins), by name, at most 200. Never fails.
std::vector<InstalledApp> InstalledApps();

// --- Inside the package (named for its tests).
// A DisplayIcon value less its quotes and its icon index.
std::string iconPath(std::string_view value);
// The folder's program that matches the display name; "" when none or
// more than one could be meant.
std::string exeInDir(const std::string& folder, std::string_view displayName);
// The cleaned path when it names an existing .exe file that is offered
// (not Windows', not a package cache, not Common Files, not plumbing).
std::string usableExe(std::string_view path);
// Whether a file name is an installer, updater, helper or the like.
bool plumbing(std::string_view fileName);
// Lower case, letters a to z and digits only.
std::string squash(std::string_view text);

}  // namespace brisel::uiapi
