// Opening a log or crash file for appending as the file itself (internal
// to the logfile package). The engine's files live in a folder an
// administrator reclaims, but a link planted under one of these names
// before that would have the service write wherever it pointed: so a
// symbolic link is never followed, and a file that has a second name (a
// hard link to a file elsewhere) or is not a plain file is refused.
// Thread safety: stateless; safe for concurrent use.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/base/file.h"

namespace brisel::logfile {

// Opens path for writing and appending, creating it when missing. Errors:
// the open's ("open: <cause>"; a link gives the too-many-links error),
// "it has another name, so writing to it would change a file elsewhere",
// "it is not a plain file".
[[nodiscard]] Result<UniqueFd> OpenOwnFile(const std::string& path);

}  // namespace brisel::logfile
