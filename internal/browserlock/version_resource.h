// Reading the version resource (VS_VERSIONINFO) of a Windows executable
// straight from its PE file: the language and code page of its first
// translation and the CompanyName, ProductName and OriginalFilename strings
// of that string table. Only the few structures on the way are read, so a
// large program costs a handful of small reads.
// Thread safety: pure functions over the file; safe for concurrent use.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/browserlock/browserlock.h"

namespace brisel::browserlock {

// The three texts of the file at this native path. Errors: "no version
// resource in {}: <cause>" when the file is not a PE image or carries no
// version resource, "reading the version resource of {}: <cause>" when it
// cannot be read. A missing or empty string gives an empty text.
[[nodiscard]] Result<VersionInfo> readVersionResource(const std::string& native_path);

}  // namespace brisel::browserlock
