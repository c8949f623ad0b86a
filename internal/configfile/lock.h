// The one lock on a settings file, shared by every writer of it.
// Thread safety: LockSettings is safe for concurrent use; the lock it gives
// is a value owned by one thread.
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/base/file_lock.h"

namespace brisel::config {

// Takes the lock on the settings file at path ("<path>.lock" beside it, the
// folder made if missing), held while the value lives. Every
// read-modify-write of the file (the commands' edits, the engine's own
// saves) holds it, so writers in several processes never lose each other's
// changes. Waits for the holder. Errors: "creating settings directory:
// <cause>", "locking {:?}: <cause>".
[[nodiscard]] Result<FileLock> LockSettings(const std::string& path);

}  // namespace brisel::config
