// Known folders and the environment of the simulated machine, and the
// translation between Windows path text and native paths under the root.
#include <cctype>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

constexpr uint32_t kErrorBadNetpath = 53;

std::string Profile() { return "C:\\Users\\" + CurrentUserName(); }

std::string FolderText(KnownFolder f) {
  switch (f) {
    case KnownFolder::kProgramData: return "C:\\ProgramData";
    case KnownFolder::kRoamingAppData: return Profile() + "\\AppData\\Roaming";
    case KnownFolder::kLocalAppData: return Profile() + "\\AppData\\Local";
    case KnownFolder::kDesktop: return Profile() + "\\Desktop";
    case KnownFolder::kTemp: return Profile() + "\\AppData\\Local\\Temp";
    case KnownFolder::kSystem: return "C:\\Windows\\System32";
    case KnownFolder::kWindows: return "C:\\Windows";
    case KnownFolder::kProgramFiles: return "C:\\Program Files";
    case KnownFolder::kProfile: return Profile();
    case KnownFolder::kPublic: return "C:\\Users\\Public";
  }
  return "";
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `name` without regard to ASCII case,
// or `name` itself when there is none.
std::string MatchCase(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return name;
  std::string found = name;
  while (dirent* e = readdir(d)) {
    if (EqualFold(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// Joins Windows path elements onto a native base, resolving "." and ".."
// lexically and matching letter case against what exists.
std::string JoinElements(std::string base, std::string_view rest, bool match_case = true) {
  std::vector<std::string> elems;
  for (const std::string& e : Split(rest, "\\")) {
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!elems.empty()) elems.pop_back();
      continue;
    }
    elems.push_back(e);
  }
  std::string out = base;
  bool existing = match_case;
  for (const std::string& e : elems) {
    std::string name = e;
    if (existing && !Exists(out + "/" + e)) name = MatchCase(out, e);
    out += "/" + name;
    existing = existing && Exists(out);
  }
  return out.empty() ? "/" : out;
}

}  // namespace

Result<std::string> KnownFolderText(KnownFolder folder) {
  std::string text = FolderText(folder);
  if (uint32_t code = script::TakeFailure("KnownFolder", text)) return Fail(WinErr(code));
  return text;
}

Result<std::string> KnownFolderPath(KnownFolder folder) {
  auto text = KnownFolderText(folder);
  if (!text) return Fail(text.error());
  auto path = ToNativePath(*text);
  if (!path) return Fail(path.error());
  if (Status st = CheckInsideMachine(*path); !st) return Fail(st.error());
  if (auto st = MakeDirs(*path); !st) {
    const SysError* se = As<SysError>(st.error());
    return Fail(FromErrno(se ? se->errno_value : EIO));
  }
  return path;
}

Result<std::string> KnownFolderPath(KnownFolder folder, std::string_view below) {
  auto base = KnownFolderPath(folder);
  if (!base) return Fail(base.error());
  const std::string path = JoinPath(*base, below);
  if (Status st = CheckInsideMachine(path); !st) return Fail(st.error());
  return path;
}

Result<std::string> ToNativePath(std::string_view windows_path) {
  std::string w = ReplaceAll(windows_path, "/", "\\");
  if (w.starts_with("\\\\?\\")) w = w.substr(4);
  if (w.empty()) return Fail(WinErr(kErrorPathNotFound));
  if (w.starts_with("\\\\")) return Fail(WinErr(kErrorBadNetpath));
  char drive = 0;
  std::string_view rest = w;
  if (w.size() >= 2 && std::isalpha(static_cast<unsigned char>(w[0])) && w[1] == ':') {
    drive = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    rest.remove_prefix(2);
  } else if (w[0] == '\\') {
    drive = 'C';
  } else {
    return ReplaceAll(w, "\\", "/");  // relative: stays relative
  }
  std::string base;
  if (drive != 'Z') {
    std::string root = SimRoot();
    if (root.empty()) return Fail(WinErr(kErrorPathNotFound));
    base = drive == 'C' ? root : root + "/Drives/" + std::string(1, drive);
  }
  return JoinElements(base, rest);
}

std::string OpenablePath(std::string_view path) {
  const bool windows = path.find('\\') != std::string_view::npos || (path.size() >= 2 && path[1] == ':');
  if (!windows) return std::string(path);
  auto n = ToNativePath(path);
  return n ? *n : std::string();
}

std::string ToWindowsPath(std::string_view native_path) {
  if (native_path.empty() || native_path[0] != '/') return ReplaceAll(native_path, "/", "\\");
  std::string p = JoinElements("", ReplaceAll(native_path, "/", "\\"), false);  // lexical clean-up only
  std::string root = SimRoot();
  auto below = [&](const std::string& base) {
    return !base.empty() && (p == base || p.starts_with(base + "/"));
  };
  std::string drive = "Z:";
  std::string rest = p;
  if (below(root)) {
    rest = p.substr(root.size());
    drive = "C:";
    if (rest.starts_with("/Drives/") && rest.size() >= 9 && std::isalpha(static_cast<unsigned char>(rest[8])) &&
        (rest.size() == 9 || rest[9] == '/')) {
      drive = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(rest[8])))) + ":";
      rest = rest.substr(9);
    }
  }
  if (rest.empty() || rest == "/") return drive + "\\";
  return drive + ReplaceAll(rest, "/", "\\");
}

std::optional<std::string> Getenv(std::string_view name) {
  const std::string profile = Profile();
  const std::pair<const char*, std::string> vars[] = {
      {"SystemRoot", "C:\\Windows"},
      {"windir", "C:\\Windows"},
      {"SystemDrive", "C:"},
      {"ProgramData", "C:\\ProgramData"},
      {"ALLUSERSPROFILE", "C:\\ProgramData"},
      {"ProgramFiles", "C:\\Program Files"},
      {"ProgramW6432", "C:\\Program Files"},
      {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
      {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
      {"PUBLIC", "C:\\Users\\Public"},
      {"USERPROFILE", profile},
      {"APPDATA", profile + "\\AppData\\Roaming"},
      {"LOCALAPPDATA", profile + "\\AppData\\Local"},
      {"TEMP", profile + "\\AppData\\Local\\Temp"},
      {"TMP", profile + "\\AppData\\Local\\Temp"},
      {"USERNAME", CurrentUserName()},
      {"COMPUTERNAME", "BRISEL-SIM"},
  };
  for (const auto& [key, value] : vars) {
    if (EqualFold(name, key)) return value;
  }
  return std::nullopt;
}

}  // namespace brisel::platform
