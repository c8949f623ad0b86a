#include "internal/uiapi/programs.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "internal/apprules/apprules.h"
#include "internal/base/text.h"
#include "internal/pathrules/winpath.h"
#include "internal/platform/folders.h"
#include "internal/platform/processes.h"
#include "internal/platform/registry.h"

namespace brisel::uiapi {
namespace {

constexpr size_t kMaxRunning = 80;
constexpr size_t kMaxInstalled = 200;

constexpr std::string_view kPlumbing[] = {
    "unins",   "uninstall", "setup",    "install",  "update",  "upgrade",   "patch",
    "crashpad", "crashhandler", "crashreport", "werfault", "redist", "runtime", "bundle",
    "framework", "dotnet",  "helper",   "service",  "daemon",  "notify"};

struct UninstallKey {
  platform::RegRoot root;
  std::string_view path;
};
constexpr UninstallKey kUninstallKeys[] = {
    {platform::RegRoot::kLocalMachine, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall)"},
    {platform::RegRoot::kLocalMachine, R"(SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall)"},
    {platform::RegRoot::kCurrentUser, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall)"},
};

std::string lower(std::string_view s) { return pathrules::lowerUnicode(s); }

// Whether a path lies under the folder an environment variable names
// (joined with sub when given); false when the variable is not set.
bool under(std::string_view path, std::string_view var, std::string_view sub = "") {
  auto dir = platform::Getenv(var);
  if (!dir) return false;
  std::string base = sub.empty() ? pathrules::cleanPath(*dir) : pathrules::joinPath(*dir, sub);
  return HasPrefix(lower(path), lower(base) + "\\");
}

std::string trimQuotes(std::string_view s) {
  s = TrimSpace(s);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

std::string extOf(std::string_view name) {
  const size_t sep = name.find_last_of("\\/");
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return "";
  return lower(name.substr(dot));
}

std::string stem(std::string_view name) {
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

bool isIndex(std::string_view s) {
  s = TrimSpace(s);
  if (s.empty()) return true;
  if (s.front() == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The image paths of the running processes other than ids 0 and 4 and this
// one, Windows' own left out.
Result<std::vector<std::string>> runningPaths() {
  auto snap = platform::ProcessSnapshot();
  if (!snap) return Fail(snap.error());
  const auto self = static_cast<uint32_t>(getpid());
  std::vector<std::string> out;
  for (const auto& p : *snap) {
    if (p.pid == 0 || p.pid == 4 || p.pid == self) continue;
    auto h = platform::OpenProcess(p.pid, platform::process_access::kQueryLimitedInformation);
    if (!h) continue;
    auto path = h->ImagePath();
    if (!path || path->empty() || under(*path, "SystemRoot")) continue;
    out.push_back(std::move(*path));
  }
  return out;
}

std::string text(const platform::RegKey& k, std::string_view name) {
  auto v = k.QueryValue(name);
  if (!v || (v->type != platform::RegType::kSz && v->type != platform::RegType::kExpandSz)) return "";
  return v->text;
}

bool hasText(const platform::RegKey& k, std::string_view name) {
  auto v = k.QueryValue(name);
  return v && (v->type == platform::RegType::kSz || v->type == platform::RegType::kExpandSz);
}

bool hidden(const platform::RegKey& k) {
  auto sys = k.QueryValue("SystemComponent");
  if (sys && sys->type == platform::RegType::kDword && sys->number == 1) return true;
  if (!text(k, "ParentKeyName").empty()) return true;
  const std::string release = lower(text(k, "ReleaseType"));
  return release == "security update" || release == "update" || release == "hotfix";
}

std::string resolveExe(const platform::RegKey& k, std::string_view displayName) {
  if (hasText(k, "DisplayIcon")) {
    if (std::string p = usableExe(iconPath(text(k, "DisplayIcon"))); !p.empty()) return p;
  }
  if (hasText(k, "InstallLocation")) {
    return usableExe(exeInDir(trimQuotes(text(k, "InstallLocation")), displayName));
  }
  return "";
}

std::optional<InstalledApp> installedFrom(const platform::RegKey& k) {
  if (!hasText(k, "DisplayName")) return std::nullopt;
  const std::string name(TrimSpace(text(k, "DisplayName")));
  if (name.empty() || hidden(k)) return std::nullopt;
  const std::string path = resolveExe(k, name);
  const std::string exe = path.empty() ? "" : apprules::NormalizeExe(path);
  if (exe.empty()) return std::nullopt;
  return InstalledApp{name, exe, path, std::string(TrimSpace(text(k, "Publisher"))), apprules::IsCritical(exe),
                      apprules::IsRecoveryTool(exe)};
}

void scanUninstallKey(const UninstallKey& where, std::vector<InstalledApp>* out) {
  auto key = platform::OpenKey(where.root, where.path, platform::key_access::kEnumerateSubKeys);
  if (!key) return;
  auto names = key->SubKeyNames();
  if (!names) return;
  for (const auto& n : *names) {
    auto sub = key->OpenSubKey(n, platform::key_access::kQueryValue);
    if (!sub) continue;
    if (auto app = installedFrom(*sub)) out->push_back(std::move(*app));
  }
}

}  // namespace

std::string squash(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

bool plumbing(std::string_view fileName) {
  const std::string s = squash(stem(fileName));
  return std::any_of(std::begin(kPlumbing), std::end(kPlumbing),
                     [&](std::string_view w) { return s.find(w) != std::string::npos; });
}

std::string iconPath(std::string_view value) {
  std::string s = trimQuotes(value);
  const size_t comma = s.rfind(',');
  if (comma != std::string::npos && comma > 0 && isIndex(std::string_view(s).substr(comma + 1))) s.resize(comma);
  return trimQuotes(s);
}

std::string exeInDir(const std::string& folder, std::string_view displayName) {
  if (folder.empty()) return "";
  auto native = platform::ToNativePath(folder);
  if (!native) return "";
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(*native, ec)) {
    const std::string n = e.path().filename().string();
    if (e.is_directory(ec) || extOf(n) != ".exe" || plumbing(n)) continue;
    names.push_back(n);
  }
  if (ec || names.empty()) return "";
  std::sort(names.begin(), names.end());
  const std::string want = squash(displayName);
  for (const auto& n : names) {
    const std::string s = squash(stem(n));
    if (!s.empty() && (HasPrefix(s, want) || HasPrefix(want, s))) return pathrules::joinPath(folder, n);
  }
  return names.size() == 1 ? pathrules::joinPath(folder, names[0]) : "";
}

std::string usableExe(std::string_view path) {
  if (path.empty() || extOf(path) != ".exe") return "";
  const std::string clean = pathrules::cleanPath(path);
  auto native = platform::ToNativePath(clean);
  std::error_code ec;
  if (!native || !std::filesystem::is_regular_file(*native, ec)) return "";
  if (under(clean, "SystemRoot") || under(clean, "ProgramData", "Package Cache")) return "";
  if (lower(clean).find("\\common files\\") != std::string::npos) return "";
  const size_t sep = clean.find_last_of('\\');
  if (plumbing(sep == std::string::npos ? clean : clean.substr(sep + 1))) return "";
  return clean;
}

Result<std::vector<RunningApp>> RunningApps() {
  auto paths = runningPaths();
  if (!paths) return Fail(paths.error());
  std::map<std::string, RunningApp> byExe;
  for (const auto& p : *paths) {
    std::string exe = apprules::NormalizeExe(p);
    if (exe.empty()) continue;
    RunningApp& a = byExe[exe];
    if (a.Instances++ == 0) {
      a.Exe = exe;
      a.Path = p;
      a.Refused = apprules::IsCritical(exe);
      a.NeedsConfirmation = apprules::IsRecoveryTool(exe);
    }
  }
  std::vector<RunningApp> out;
  for (auto& [_, a] : byExe) out.push_back(std::move(a));
  std::stable_sort(out.begin(), out.end(), [](const RunningApp& a, const RunningApp& b) {
    return a.Instances != b.Instances ? a.Instances > b.Instances : a.Exe < b.Exe;
  });
  if (out.size() > kMaxRunning) out.resize(kMaxRunning);
  return out;
}

std::vector<InstalledApp> InstalledApps() {
  std::vector<InstalledApp> all;
  for (const auto& k : kUninstallKeys) scanUninstallKey(k, &all);
  std::set<std::string> seen;
  std::vector<InstalledApp> out;
  for (auto& a : all) {
    if (seen.insert(lower(a.Path)).second) out.push_back(std::move(a));
  }
  std::stable_sort(out.begin(), out.end(), [](const InstalledApp& a, const InstalledApp& b) {
    const std::string x = lower(a.Name), y = lower(b.Name);
    return x != y ? x < y : a.Path < b.Path;
  });
  if (out.size() > kMaxInstalled) out.resize(kMaxInstalled);
  return out;
}

}  // namespace brisel::uiapi
