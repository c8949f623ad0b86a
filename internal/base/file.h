// Files that matter: atomic replacement (a temporary created exclusively and
// never through a link, fsync, rename, fsync of the folder), whole-file
// reads, and the one place where errno becomes an Error.
// Thread safety: the functions are safe for concurrent use on distinct paths.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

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

// Writes data to path atomically: "<path>.tmp" is removed if present (a
// leftover or a planted link), created with O_EXCL|O_NOFOLLOW and the given
// mode, written whole, fsynced, renamed over path, and the folder fsynced.
// On any failure the old file is untouched and the temporary removed.
// Errors: "writing %q: ..." (path).
[[nodiscard]] Status WriteFileAtomic(const std::string& path, std::string_view data,
                                     mode_t mode = 0644);

// Reads a whole file. A missing file gives an error of kind ErrNotExist.
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);

// Creates the folder and its missing parents (mode 0755).
[[nodiscard]] Status MakeDirs(const std::string& path, mode_t mode = 0755);

bool FileExists(const std::string& path);

// Joins path elements with "/".
std::string JoinPath(std::string_view a, std::string_view b);
std::string DirName(std::string_view path);
std::string BaseName(std::string_view path);

}  // namespace brisel
