// The running processes and their image paths, read from /proc (the process
// table that is real on this build), shown as Windows path text like every
// path the system shows.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/browserlock/browserlock.h"
#include "internal/platform/folders.h"

namespace brisel::browserlock {
namespace {

// The image path of one process, or empty when it cannot be read (a kernel
// thread, a process of another account, one that has just ended).
std::string imageOf(int pid) {
  char buf[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string_view path(buf, static_cast<std::size_t>(n));
  if (HasSuffix(path, " (deleted)")) path.remove_suffix(10);  // replaced since it started
  return std::string(path);
}

}  // namespace

Result<std::vector<Process>> Processes() {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return Fail(Wrapf(FromErrno("opendir", errno), "listing processes"));
  std::vector<Process> out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0) continue;
    std::string image = imageOf(static_cast<int>(pid));
    if (image.empty()) continue;
    out.push_back({static_cast<int>(pid), platform::ToWindowsPath(image)});
  }
  ::closedir(dir);
  return out;
}

}  // namespace brisel::browserlock
