// Files that matter: the one file-descriptor owner (UniqueFd), lock files
// only their owner can open (LockFile), atomic
// replacement (a temporary of its own created exclusively and never through
// a link, fsync, rename, fsync of the folder), whole-file reads, and the one
// place where errno becomes an Error.
// Thread safety: the functions are safe for concurrent use, also on one path.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace brisel {

// Owns a file descriptor and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The Windows-style error code of a failed system call, carried as the
// detail of errors from FromErrno (2 not found, 5 access denied, ...).
struct SysError {
  int errno_value = 0;
};

// "<op>: <strerror>" with SysError as detail.
Error FromErrno(std::string_view op, int errno_value);
// Whether err (or its causes) is a system error with this errno.
bool IsErrno(const Error& err, int errno_value);
inline constexpr ErrorKind ErrNotExist{"file does not exist"};

// How WriteFileAtomic writes. Use designated initialisers:
//   WriteFileAtomic(path, data, {.owner_only = true});
struct WriteOptions {
  // Permission bits of the new file, applied exactly (the umask does not
  // narrow them).
  mode_t mode = 0644;
  // The file is readable and writable by its owner only (0600); overrides
  // mode. For secrets and for answers that name what the owner visited.
  bool owner_only = false;
  // fsync the data before the rename and the folder after it, so that the
  // new content survives a crash. Off only for files that are cheap to lose.
  bool sync = true;
  // Run on the complete, closed temporary (given its path) just before the
  // rename, e.g. to put an access list on it; an error aborts the write and
  // is reported as the write's. Empty: nothing is run.
  std::function<Status(const std::string& temp_path)> before_rename = nullptr;
};

// Writes data to path atomically: a temporary "<path>.tmp.<random>" of its
// own is created in the same folder with O_CREAT|O_EXCL|O_NOFOLLOW (never
// through a link, never over anything), written whole, fsynced, renamed over
// path, and the folder fsynced. On any failure the temporary is removed and
// the old file is untouched. A folder that CheckWritablePath refuses gets
// nothing. Concurrent writers of one path never touch each
// other's temporaries: the last rename wins and every writer reports success.
// Errors: "writing {:?}: ..." (path).
[[nodiscard]] Status WriteFileAtomic(const std::string& path, std::string_view data,
                                     const WriteOptions& opts = {});

// Removes what writers killed before their rename left in dir: the
// temporaries "<name>.tmp.<16 hex digits>" of the given file names that are
// plain files of this process's account, last written at least `age` ago
// (a live writer's is younger). Links and anything else are left alone, as
// is a folder that CheckWritablePath refuses.
// Returns the paths removed, sorted; a folder that cannot be read gives
// none.
std::vector<std::string> RemoveStaleTemporaries(const std::string& dir, const std::vector<std::string>& names,
                                                Duration age);

// Reads a whole file. A missing file gives an error of kind ErrNotExist.
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);

// The largest settings or side file read: 16 MiB.
inline constexpr size_t kMaxSettingsFileBytes = size_t{16} << 20;

// Reads a whole regular file of at most max_bytes. The file is opened
// without blocking and checked before any byte is read, so a named pipe, a
// device (a link to /dev/zero), a folder or a file over the limit (a huge
// sparse file) is refused at once and never read. Errors, each of the form
// "reading {:?}: <cause>" (path): the open's (ErrNotExist when missing),
// "not a regular file", "the file holds {} bytes, over the limit of {} MiB",
// the read's. The file's content never appears in an error.
[[nodiscard]] Result<std::string> ReadRegularFile(const std::string& path,
                                                  size_t max_bytes = kMaxSettingsFileBytes);

// Holds an exclusive lock on the lock file at path until the returned
// descriptor is closed, waiting for another holder. The file is created
// readable and writable by its owner only and an existing one is narrowed
// to that, never through a link: an account that could open it could take
// the lock and stall every process that needs it. A folder that
// CheckWritablePath refuses gets no lock file. Errors: "locking {:?}:
// <guard's refusal>", "locking {:?}: open: <cause>", "locking {:?}: flock:
// <cause>".
[[nodiscard]] Result<UniqueFd> LockFile(const std::string& path);
// LockFile waiting at most limit: a holder that stays is the error "the
// lock is held by another process: <path>" (ErrLockHeld of file_lock.h),
// and a look by LockFileHeld, which holds the lock for a moment, is
// waited out within it. The descriptor
// is owned like any other, so the lock can be let go from any thread: the
// mark a process leaves for as long as it does something others must not
// take from it, gone with the process however it ends.
[[nodiscard]] Result<UniqueFd> LockFileWithin(const std::string& path, Duration limit);
// Whether some holder has the lock file at path now: another process, or
// another descriptor of this one. Never waits and creates nothing; a
// missing file, or one that cannot be opened, has no holder.
bool LockFileHeld(const std::string& path);

// The check every writer consults at the moment it creates, replaces,
// locks or removes a file or folder: the platform installs one for the
// whole process (the simulated machine refuses a path whose real place lies
// outside its root, however the folders on the way changed since the start)
// and none installed allows every path. A guard must be safe for concurrent
// use and must not write; installing one is safe at any time.
using PathGuard = Status (*)(const std::string& path);
void SetPathGuard(PathGuard guard);
// The installed guard's answer for a path about to be written (a folder
// about to be written in: give the file's folder when the file itself may
// be a link that a rename replaces). Ok when none is installed.
[[nodiscard]] Status CheckWritablePath(const std::string& path);

// Creates the folder and its missing parents (mode 0755). A missing folder
// is created only where CheckWritablePath allows it.
[[nodiscard]] Status MakeDirs(const std::string& path, mode_t mode = 0755);

bool FileExists(const std::string& path);

// Joins path elements with "/".
std::string JoinPath(std::string_view a, std::string_view b);
std::string DirName(std::string_view path);
std::string BaseName(std::string_view path);

}  // namespace brisel
