// The texts of a program's version resource that identification reads:
// CompanyName, ProductName and OriginalFilename of its first translation,
// from the platform's version resource (platform/version.h).
// Thread safety: safe for concurrent use.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/browserlock/browserlock.h"

namespace brisel::browserlock {

// The three texts of the file at this native path. Errors: "no version
// resource in {}: <cause>" (carrying the platform's WinError) when the file
// cannot be read, is not a PE image or carries no version resource. A
// missing or empty string gives an empty text.
[[nodiscard]] Result<VersionInfo> readVersionResource(const std::string& native_path);

}  // namespace brisel::browserlock
