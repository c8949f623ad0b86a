// The machine this process runs on, as Check sees it: the Windows
// environment, the folder of the running program and the file system, all
// through the platform layer's path boundary.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "internal/base/file.h"
#include "internal/pathblock/pathblock.h"
#include "internal/platform/folders.h"

namespace brisel::pathblock {
namespace {

// The folder of the running program, as Windows text; empty when unknown.
std::string programDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return platform::ToWindowsPath(DirName(std::string_view(buf, static_cast<std::size_t>(n))));
}

}  // namespace

Machine Machine::Current() {
  Machine m;
  m.Getenv = [](std::string_view name) { return platform::Getenv(name).value_or(""); };
  m.ProgramDir = programDir();
  m.Exists = [](const std::string& path) {
    auto native = platform::ToNativePath(path);
    if (!native) return false;
    struct stat st;
    return ::stat(native->c_str(), &st) == 0;
  };
  return m;
}

std::vector<std::string> RefusedDirs() { return RefusedDirs(Machine::Current()); }

Status Check(std::string_view path) { return Check(path, Machine::Current()); }

}  // namespace brisel::pathblock
