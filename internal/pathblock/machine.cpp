// The machine this process runs on, as Check sees it: the system's known
// folders, the folder of the running program and the file system, all
// through the platform layer's path boundary. The process environment is
// never read: a doctored SystemRoot must not make the Windows folder
// blockable.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <memory>

#include "internal/base/file.h"
#include "internal/pathblock/machine.h"
#include "internal/pathrules/winpath.h"
#include "internal/platform/file_security.h"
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

// The folders Check asks for by their environment names, read from the
// known folders; the first failure is noted in *why.
std::map<std::string, std::string, std::less<>> knownFolders(std::string* why) {
  using platform::KnownFolder;
  auto text = [&](KnownFolder f) -> std::string {
    auto t = platform::KnownFolderText(f);
    if (!t && why->empty()) *why = t.error().Message();
    return t.value_or("");
  };
  const std::string windows = text(KnownFolder::kWindows);
  const std::string program_files = text(KnownFolder::kProgramFiles);
  const std::string program_data = text(KnownFolder::kProgramData);
  const std::string profile = text(KnownFolder::kProfile);
  const std::string users_public = text(KnownFolder::kPublic);
  std::map<std::string, std::string, std::less<>> out = {
      {"SystemRoot", windows},
      {"windir", windows},
      {"ProgramFiles", program_files},
      {"ProgramW6432", program_files},
      {"ProgramData", program_data},
      {"USERPROFILE", profile},
      {"PUBLIC", users_public},
  };
  if (!program_files.empty()) out["CommonProgramFiles"] = pathrules::joinPath(program_files, "Common Files");
  if (windows.size() >= 2 && windows[1] == ':') out["SystemDrive"] = windows.substr(0, 2);
  return out;
}

}  // namespace

pathrules::Machine CurrentMachine() {
  pathrules::Machine m;
  auto folders = std::make_shared<const std::map<std::string, std::string, std::less<>>>(knownFolders(&m.Unavailable));
  m.Getenv = [folders](std::string_view name) {
    auto it = folders->find(name);
    return it == folders->end() ? std::string() : it->second;
  };
  m.ProgramDir = programDir();
  m.Exists = [](const std::string& path) {
    auto native = platform::ToNativePath(path);
    if (!native) return false;
    struct stat st;
    return ::stat(native->c_str(), &st) == 0;
  };
  m.Unchangeable = [](const std::string& path) -> std::string {
    auto native = platform::ToNativePath(path);
    if (!native || platform::CheckChangeable(*native)) return "";
    // A link itself is refused as one when it is opened as itself, which
    // says more than where it leads.
    struct stat st;
    if (::lstat(native->c_str(), &st) == 0 && S_ISLNK(st.st_mode) && platform::CheckChangeable(DirName(*native))) {
      return "";
    }
    return "it is on this computer's own file system, outside the simulated machine, which may read files there "
           "but never changes them";
  };
  return m;
}

std::vector<std::string> RefusedDirs() { return RefusedDirs(CurrentMachine()); }

Status Check(std::string_view path) { return Check(path, CurrentMachine()); }

}  // namespace brisel::pathblock
