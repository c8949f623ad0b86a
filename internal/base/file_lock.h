// The one lock across processes on a file: an exclusive flock on
// "<file>.lock" beside it, held for as long as a FileLock lives, so that
// read-modify-write steps on one file by several processes (the engine, a
// command, the interface) run one after the other, each reading what the
// previous one wrote.
// Thread safety: For is safe for concurrent use; a FileLock is a value
// owned by the thread that took it. Another thread waits like another
// process does; the thread that holds a file's lock and takes it again (a
// record's write inside its caller's read-modify-write) gets a nested hold,
// and the lock is released when the last of its holds ends. A child made
// by fork holds none of its parent's locks.
#pragma once

#include <string>

#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace brisel {

// The kind of the error when a bounded wait passes: "the lock is held by
// another process: <lock file>".
inline constexpr ErrorKind ErrLockHeld{"the lock is held by another process"};

class FileLock {
 public:
  // A wait that ends only when the holder lets go.
  static constexpr Duration kNoLimit = Duration(Duration::kMaxNanos);

  FileLock() = default;  // holds nothing
  FileLock(FileLock&& o) noexcept;
  FileLock& operator=(FileLock&& o) noexcept;
  ~FileLock();

  // Takes the lock of the file at path, its folder made first. The lock
  // file is created readable and writable by its owner only and an
  // existing one is narrowed to that, never through a link: an account that
  // could open it could take the lock and stall every process that needs
  // it. Waits at most limit for another holder, so steps that must never
  // hang give up. Errors: "creating folder {:?}: <cause>", "locking {:?}:
  // open: <cause>", "locking {:?}: flock: <cause>", and the ErrLockHeld one.
  [[nodiscard]] static Result<FileLock> For(const std::string& path, Duration limit = kNoLimit);
  // The lock file of the file at path.
  static std::string PathFor(const std::string& path) { return path + ".lock"; }

  bool Held() const { return !lock_.empty(); }

 private:
  explicit FileLock(std::string lock) : lock_(std::move(lock)) {}
  void release();
  std::string lock_;  // the lock file held; empty when holding nothing
};

}  // namespace brisel
