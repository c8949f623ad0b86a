#include "internal/base/file_lock.h"


namespace brisel {

Result<FileLock> FileLock::Take(const std::string& path) {
  auto fd = LockFile(path);
  if (!fd) return Fail(fd.error());
  return FileLock(std::move(*fd));
}

}  // namespace brisel
