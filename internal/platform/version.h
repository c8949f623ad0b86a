// The version resource of a program file (GetFileVersionInfo and
// VerQueryValue): its translations and the strings of its first string
// table that the system reads. In the simulation a table kept by the
// machine (set up through script.h) answers for a path first; any other
// file has its own resource read from its PE image.
// Thread safety: safe for concurrent use, also across processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace brisel::platform {

// One language and code page pair of \VarFileInfo\Translation.
struct VersionTranslation {
  uint16_t language = 0;   // 0x0409
  uint16_t code_page = 0;  // 0x04b0
  friend bool operator==(const VersionTranslation&, const VersionTranslation&) = default;
};

// What the system reads of a version resource. The strings come from the
// string table of the first translation; a missing string is empty, and a
// resource without translations has all of them empty.
struct FileVersionInfo {
  std::vector<VersionTranslation> translations;
  std::string CompanyName{};
  std::string ProductName{};
  std::string OriginalFilename{};
  std::string FileDescription{};
  friend bool operator==(const FileVersionInfo&, const FileVersionInfo&) = default;
};

// The version resource of the file at a native path. Errors carry a
// WinError: 2 when the file does not exist, 1813 (resource type not found)
// when it is not a PE image or has no version resource (the message reads
// "no version resource in <path>: <why>"), else the read error.
[[nodiscard]] Result<FileVersionInfo> GetFileVersionInfo(const std::string& native_path);

}  // namespace brisel::platform
