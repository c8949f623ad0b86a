// Identify: is a running executable a browser Brisel cannot police, even
// when it was renamed or is not in the table? The name decides first (a
// name Brisel lets run only when the version resource names no other
// browser); then the version resource (OriginalFilename, company, product);
// then the engine files that lie beside it (xul.dll for Firefox's engine, chrome_elf.dll for
// Chromium's), telling an application that merely embeds Chromium apart.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/browserlock/browserlock.h"
#include "internal/browserlock/version_resource.h"
#include "internal/platform/folders.h"

namespace brisel::browserlock {
namespace {

namespace fs = std::filesystem;

using Verdict = std::pair<browsertable::Match, bool>;

bool isWindowsText(std::string_view p) {
  return p.find('\\') != std::string_view::npos || (p.size() >= 2 && p[1] == ':');
}

// The path this build opens for a path as the system shows it.
std::string native(std::string_view path) { return platform::OpenablePath(path); }

// The folder of the executable, in the path's own form, and its separator.
std::string folderOf(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

std::string join(std::string_view folder, std::string_view rel) {
  if (isWindowsText(folder)) return std::string(folder) + "\\" + std::string(rel);
  std::string r(rel);
  std::replace(r.begin(), r.end(), '\\', '/');
  return std::string(folder) + "/" + r;
}

bool exists(std::string_view path) {
  std::string n = native(path);
  std::error_code ec;
  return !n.empty() && fs::exists(n, ec);
}

bool startsWithDigit(const std::string& s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

const browsertable::Browser* firstSupported(std::string_view exe) {
  for (const browsertable::Browser& b : browsertable::Table()) {
    if (b.Supported && std::find(b.Exes.begin(), b.Exes.end(), exe) != b.Exes.end()) return &b;
  }
  return nullptr;
}

std::string nameFor(std::string_view exe) {
  const browsertable::Browser* b = firstSupported(exe);
  return b ? b->Name : std::string(exe);
}

bool matchesVendor(const browsertable::Browser& b, const VersionInfo& vi) {
  return (!b.Vendor.empty() && ToLower(vi.CompanyName).find(b.Vendor) != std::string::npos) ||
         (!b.Product.empty() && ToLower(vi.ProductName).find(b.Product) != std::string::npos);
}

// A program sharing a listed name with a supported browser: an unsupported
// row claims it by its vendor or its marker file, else it is the supported one.
Verdict shared(const std::string& path, const std::string& listed) {
  const VersionInfo vi = versionInfo(path);
  for (const browsertable::Browser& b : browsertable::Table()) {
    if (b.Supported || std::find(b.Exes.begin(), b.Exes.end(), listed) == b.Exes.end()) continue;
    if (matchesVendor(b, vi)) {
      return {{b.Name, fmt::format("{}, which ships its own {}", b.Name, listed), true}, true};
    }
    if (!b.Marker.empty() && exists(join(folderOf(path), b.Marker))) {
      return {{b.Name, fmt::format("{}, identified by {} beside it", b.Name, b.Marker), true}, true};
    }
  }
  return {{nameFor(listed), "", true}, false};
}

std::optional<Verdict> byOriginalName(const std::string& path, const std::string& exe,
                                      const VersionInfo& vi) {
  const std::string orig = browsertable::ExeOf(vi.OriginalFilename);
  if (orig.empty() || orig == exe) return std::nullopt;
  switch (browsertable::Classify(orig)) {
    case browsertable::Class::SupportedOnly:
      return Verdict{{nameFor(orig), "", true}, false};
    case browsertable::Class::UnsupportedOnly: {
      const std::string name = browsertable::Named(orig)->Name;
      return Verdict{{name, fmt::format("a copy of {} renamed to {}", name, exe), true}, true};
    }
    case browsertable::Class::Both:
      return shared(path, orig);
    case browsertable::Class::NotListed:
      break;
  }
  return std::nullopt;
}

std::optional<Verdict> byVendor(const std::string& exe, const VersionInfo& vi) {
  for (const browsertable::Browser& b : browsertable::Table()) {
    if (!matchesVendor(b, vi)) continue;
    if (b.Supported) return Verdict{{b.Name, "", true}, false};
    return Verdict{{b.Name, fmt::format("{}, running as {}", b.Name, exe), true}, true};
  }
  return std::nullopt;
}

// Another browser under a name Brisel lets run: its version resource names
// an unsupported browser as its original file or its maker.
std::optional<Verdict> disguised(const std::string& path, const std::string& exe, const VersionInfo& vi,
                                 bool by_vendor) {
  if (auto v = byOriginalName(path, exe, vi); v && v->second) return v;
  if (auto v = byVendor(exe, vi); by_vendor && v && v->second) return v;
  return std::nullopt;
}

// A listed name decides, but a name Brisel lets run is believed only once
// the version resource does not name another browser: renaming an
// unsupported browser to chrome.exe must not get it past the lock.
Verdict byName(const std::string& path, const std::string& exe, browsertable::Class c) {
  switch (c) {
    case browsertable::Class::SupportedOnly:
      if (auto v = disguised(path, exe, versionInfo(path), true)) return *v;
      return {{nameFor(exe), "", true}, false};
    case browsertable::Class::UnsupportedOnly:
      return {{browsertable::Named(exe)->Name, "an unsupported browser", true}, true};
    case browsertable::Class::Both:
      // shared weighs the makers of the rows listing the name itself.
      if (auto v = disguised(path, exe, versionInfo(path), false)) return *v;
      return shared(path, exe);
    case browsertable::Class::NotListed:
      break;
  }
  return {{}, false};
}

Verdict byShape(const std::string& path, const std::string& exe, const VersionInfo& vi) {
  const std::string folder = folderOf(path);
  std::string name(TrimSpace(vi.ProductName));
  if (name.empty()) name = exe;
  if (hasFile(folder, "xul.dll")) {
    return {{name, fmt::format("an unrecognised Firefox-engine browser (xul.dll beside {})", exe), false}, true};
  }
  if (!hasFile(folder, "chrome_elf.dll")) return {{}, false};
  if (std::string e = embedded(folder); !e.empty()) {
    return {{name, fmt::format("Chromium inside an application, not a browser ({})", e), false}, false};
  }
  return {{name, fmt::format("an unrecognised Chromium browser (chrome_elf.dll beside {})", exe), false}, true};
}

// The folder of this process's own executable, as Windows text: where
// Brisel's programs are installed (the engine and the interface lie side by
// side).
const std::string& ownFolder() {
  static const std::string folder = [] {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return folderOf(platform::ToWindowsPath(std::string(buf, static_cast<std::size_t>(n))));
  }();
  return folder;
}

// The folder as Windows text with "/" read as "\", for comparing.
std::string windowsFolder(std::string_view path) {
  std::string f = isWindowsText(path) ? folderOf(path) : folderOf(platform::ToWindowsPath(path));
  std::replace(f.begin(), f.end(), '/', '\\');
  return f;
}

}  // namespace

bool ExemptAt(const std::string& path) {
  const std::string exe = browsertable::ExeOf(path);
  if (!browsertable::IsExempt(exe)) return false;
  if (exe == "brisel.exe" || exe == "brisel-svc.exe") {
    return !ownFolder().empty() && EqualFold(windowsFolder(path), ownFolder());
  }
  // The WebView2 runtime, wherever it lies: applications ship their own
  // copy in their folder, and stopping it breaks them. Only a browser whose
  // version resource gives it away is not exempt under that name.
  return !disguised(path, exe, versionInfo(path), true);
}

bool hasFile(const std::string& folder, std::string_view file) {
  if (folder.empty()) return false;
  if (exists(join(folder, file))) return true;
  std::error_code ec;
  fs::directory_iterator it(native(folder), ec);
  if (ec) return false;
  for (const fs::directory_entry& e : it) {
    std::string sub = e.path().filename().string();
    if (!startsWithDigit(sub) || sub.find('.') == std::string::npos) continue;
    std::error_code dir_ec;
    if (!e.is_directory(dir_ec)) continue;
    if (exists(join(join(folder, sub), file))) return true;
  }
  return false;
}

std::string embedded(const std::string& folder) {
  if (hasFile(folder, "libcef.dll")) return "libcef.dll, the Chromium Embedded Framework";
  if (exists(join(folder, "resources\\app.asar"))) {
    return "resources\\app.asar, an Electron application";
  }
  return "";
}

VersionInfo versionInfo(const std::string& path) {
  const std::string n = native(path);
  if (n.empty()) return {};
  auto vi = readVersionResource(n);
  return vi ? *vi : VersionInfo{};
}

std::pair<browsertable::Match, bool> Identify(const std::string& path) {
  const std::string exe = browsertable::ExeOf(path);
  if (exe.empty() || ExemptAt(path)) return {{}, false};
  if (browsertable::Class c = browsertable::Classify(exe); c != browsertable::Class::NotListed) {
    return byName(path, exe, c);
  }
  const VersionInfo vi = versionInfo(path);
  if (auto v = byOriginalName(path, exe, vi)) return *v;
  if (auto v = byVendor(exe, vi)) return *v;
  return byShape(path, exe, vi);
}

}  // namespace brisel::browserlock
