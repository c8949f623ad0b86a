// The simulation's version resource table (internal to the platform
// package): "machine/versions.json" holds {"files": {<native path>:
// {"translations": ["040904b0"...], "CompanyName", "ProductName",
// "OriginalFilename", "FileDescription"}}}, keyed by the file's real path
// (the path as given when the file does not exist).
// Thread safety: safe for concurrent use, also across processes.
#pragma once

#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/platform/version.h"

namespace brisel::platform::sim {

// The table's entry for a path, if any.
[[nodiscard]] Result<std::optional<FileVersionInfo>> ListedVersion(const std::string& native_path);

}  // namespace brisel::platform::sim
