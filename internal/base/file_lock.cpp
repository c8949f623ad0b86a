#include "internal/base/file_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <thread>

#include "internal/base/file.h"
#include "internal/base/text.h"

namespace brisel {
namespace {

// The locks this thread holds: one descriptor per lock file, released when
// its last hold ends.
struct Hold {
  UniqueFd fd;
  int count = 0;
};
thread_local std::map<std::string, Hold> held;

// A child made by fork holds none of its parent's locks: its copies of the
// descriptors close (the parent's keep the locks), and it waits for them
// like any other process.
[[maybe_unused]] const int forgetInChild = ::pthread_atfork(nullptr, nullptr, [] { held.clear(); });

// Opens (creating) a lock file for its owner only, never through a link.
UniqueFd openLock(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fd;
  // A lock file left open to others by an older build is narrowed first:
  // whoever can open it can hold the lock and stall its owner.
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd.get(), st.st_mode & 0700);
  return fd;
}

// Waits on the flock, polling when the wait is bounded.
Status lock(int fd, const std::string& path, Duration limit) {
  if (limit == FileLock::kNoLimit) {
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return Fail(Wrapf(FromErrno("flock", errno), "locking {}", Quote(path)));
    }
    return Ok();
  }
  constexpr auto kPoll = std::chrono::milliseconds(50);
  for (auto waited = std::chrono::milliseconds(0);; waited += kPoll) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Ok();
    if (errno != EWOULDBLOCK && errno != EINTR) return Fail(Wrapf(FromErrno("flock", errno), "locking {}", Quote(path)));
    if (waited >= limit.Std()) return Fail(Error(ErrLockHeld, fmt::format("{}: {}", ErrLockHeld.text, path)));
    std::this_thread::sleep_for(kPoll);
  }
}

// The lock file at path opened and locked.
Result<UniqueFd> lockWithin(const std::string& path, Duration limit) {
  if (Status st = CheckWritablePath(DirName(path)); !st) return Fail(Wrapf(st.error(), "locking {}", Quote(path)));
  UniqueFd fd = openLock(path);
  if (fd.get() < 0) return Fail(Wrapf(FromErrno("open", errno), "locking {}", Quote(path)));
  if (Status st = lock(fd.get(), path, limit); !st) return Fail(st.error());
  return fd;
}

}  // namespace

// Declared in file.h beside the descriptor owner; callers use FileLock.
Result<UniqueFd> LockFile(const std::string& path) { return lockWithin(path, FileLock::kNoLimit); }

Result<UniqueFd> LockFileWithin(const std::string& path, Duration limit) { return lockWithin(path, limit); }

bool LockFileHeld(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return false;
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return false;  // closing the descriptor lets go
  return errno == EWOULDBLOCK;
}

Result<FileLock> FileLock::For(const std::string& path, Duration limit) {
  const std::string lock_path = PathFor(path);
  if (auto it = held.find(lock_path); it != held.end()) {
    ++it->second.count;
    return FileLock(lock_path);
  }
  if (Status st = MakeDirs(DirName(path)); !st) return Fail(st.error());
  auto fd = lockWithin(lock_path, limit);
  if (!fd) return Fail(fd.error());
  held[lock_path] = Hold{std::move(*fd), 1};
  return FileLock(lock_path);
}

FileLock::FileLock(FileLock&& o) noexcept : lock_(std::move(o.lock_)) { o.lock_.clear(); }

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    release();
    lock_ = std::move(o.lock_);
    o.lock_.clear();
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (lock_.empty()) return;
  auto it = held.find(lock_);
  if (it != held.end() && --it->second.count == 0) held.erase(it);  // closing the descriptor lets go
  lock_.clear();
}

}  // namespace brisel
