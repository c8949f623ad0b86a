#include "internal/usage/probe.h"

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/platform/desktop.h"
#include "internal/platform/folders.h"
#include "internal/platform/processes.h"
#include "internal/platform/version.h"
#include "internal/platform/winerror.h"

namespace brisel::usage {

bool Watching() {
  if (platform::DesktopLocked()) return false;
  auto st = platform::ExecutionState();
  return st && (*st & platform::kDisplayRequired) != 0;
}

Probe::Probe(Duration idle_after) : idleAfter_(idle_after > Duration(0) ? idle_after : kDefaultIdleAfter) {}

void Probe::SetIdleAfter(Duration d) {
  if (d <= Duration(0)) return;
  std::lock_guard lock(mu_);
  idleAfter_ = d;
}

namespace {

// The description of the file's first translation, up to its first zero
// character and without surrounding blanks; empty when there is none. The
// system reports image paths as Windows text; the version reader opens the
// machine's own path.
std::string fileDescription(const std::string& path) {
  const std::string native = platform::OpenablePath(path);
  if (native.empty()) return "";
  auto info = platform::GetFileVersionInfo(native);
  if (!info || info->translations.empty()) return "";
  std::string_view d = info->FileDescription;
  d = d.substr(0, d.find('\0'));
  return std::string(TrimSpace(d));
}

}  // namespace

std::string Probe::DisplayName(const std::string& path) {
  if (path.empty()) return "";
  {
    std::lock_guard lock(mu_);
    if (auto it = nameByPath_.find(path); it != nameByPath_.end()) return it->second;
  }
  std::string name = fileDescription(path);
  if (name.empty()) name = prettyExe(path);
  std::lock_guard lock(mu_);
  nameByPath_[path] = name;
  return name;
}

bool Probe::idle() {
  Duration after;
  {
    std::lock_guard lock(mu_);
    after = idleAfter_;
  }
  auto ms = platform::IdleMilliseconds();
  return ms && static_cast<int64_t>(*ms) >= after / Millisecond;
}

Sample Probe::Take(Time t) {
  Sample s;
  s.At = t;
  if (platform::DesktopLocked()) return s;
  if (idle() && !Watching()) return s;
  auto [hwnd, path] = Front();
  if (path.empty()) return s;
  s.Exe = NormalizeExe(path);
  s.Path = path;
  s.Active = true;
  return s;
}

std::pair<uint64_t, std::string> Probe::Front() {
  const uint64_t hwnd = platform::ForegroundWindow();
  if (hwnd == 0) return {0, ""};
  return {hwnd, foregroundPath(hwnd)};
}

std::string Probe::foregroundPath(uint64_t hwnd) {
  const uint32_t pid = platform::WindowProcess(hwnd);
  if (pid == 0) return "";
  {
    std::lock_guard lock(mu_);
    // Monotonic: a wall clock set back must not keep stale paths forever.
    const auto now = std::chrono::steady_clock::now();
    if (!cachedAt_ || now - *cachedAt_ > std::chrono::nanoseconds(kPathCacheFor.Nanoseconds())) {
      pathByPID_.clear();
      cachedAt_ = now;
    }
    if (auto it = pathByPID_.find(pid); it != pathByPID_.end()) return it->second;
  }
  std::string path;
  if (auto h = platform::OpenProcess(pid, platform::process_access::kQueryLimitedInformation)) {
    if (auto p = h->ImagePath()) path = *p;
  }
  std::lock_guard lock(mu_);
  pathByPID_[pid] = path;
  return path;
}

namespace {

// Characters, not bytes: the text is UTF-8, and each character starts with
// exactly one byte that is not a continuation byte.
size_t characters(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Why the text could not be had, by the step that failed: the window, the
// address bar in it, or reading the bar's value.
std::string failedRead(uint32_t code) {
  if (code == platform::kUIAElementNotAvailable) return fmt::format("the window could not be reached (0x{:08x})", code);
  if (code == platform::kUIANoAddressBar) return fmt::format("no address bar in the window (0x{:08x})", code);
  return fmt::format("the address bar could not be read (0x{:08x})", code);
}

}  // namespace

Result<AddressBar> NewAddressBar() {
  if (Status s = platform::OpenAutomation(); !s) return Fail(s.error());
  return AddressBar();
}

std::string AddressBar::Host(uint64_t hwnd) {
  std::string host;
  auto text = platform::AddressBarText(hwnd);
  if (!text) {
    why_ = failedRead(platform::WinErrorCode(text.error()));
  } else {
    host = hostOf(*text);
    if (host.empty()) why_ = fmt::format("the address bar holds no address ({} characters)", characters(*text));
  }
  const std::string title = platform::WindowTitle(hwnd);
  if (!host.empty()) {
    last_ = {hwnd, title, host};
    why_.clear();
    return host;
  }
  if (!title.empty() && hwnd == last_.hwnd && title == last_.title) return last_.host;
  return "";
}

bool CloseTab(uint64_t hwnd) {
  if (hwnd == 0 || platform::ForegroundWindow() != hwnd) return false;
  constexpr uint16_t kCtrl = 17, kW = 87;
  return platform::SendKeys({{kCtrl, false}, {kW, false}, {kW, true}, {kCtrl, true}}) == 4;
}

}  // namespace brisel::usage
