// The one lock file across processes: an exclusive flock held for as long
// as a FileLock lives.
// Thread safety: a FileLock is a value owned by one thread; Take is safe for
// concurrent use. Locks are per open file, so one process taking the same
// lock twice waits for itself: a holder never takes it again.
#pragma once

#include <string>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/file.h"

namespace brisel {

// LockFile that waits at most limit, for steps that must never hang on a
// lock someone else holds: the error is of kind ErrLockHeld when the limit
// passes. A missing folder gives an empty descriptor: nothing was ever
// recorded there, so there is nothing to lock yet.
inline constexpr ErrorKind ErrLockHeld{"the lock is held by another process"};
[[nodiscard]] Result<UniqueFd> LockFileWithin(const std::string& path, Duration limit);

// An exclusive lock (flock) on a lock file, held while the value lives, so
// that read-modify-write steps on one file by several processes run one
// after the other, each reading what the previous one wrote. The lock file
// is created 0600 if missing and never opened through a link.
class FileLock {
 public:
  FileLock() = default;  // holds nothing
  // Waits until the lock on path is taken. Error: "locking {:?}: <cause>"
  // (ErrNotExist when the folder is missing).
  [[nodiscard]] static Result<FileLock> Take(const std::string& path);
  bool Held() const { return fd_.get() >= 0; }

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace brisel
