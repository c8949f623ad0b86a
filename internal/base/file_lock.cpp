#include "internal/base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "internal/base/text.h"

namespace brisel {

Result<FileLock> FileLock::Take(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Fail(Wrapf(FromErrno("open", errno), "locking {}", Quote(path)));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(Wrapf(FromErrno("flock", errno), "locking {}", Quote(path)));
  }
  return FileLock(std::move(fd));
}

}  // namespace brisel
