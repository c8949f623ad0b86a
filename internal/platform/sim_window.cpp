// The window calls of the simulated desktop: a window is a record of the
// session's table, the foreground is the session's "front", and every call
// that would change something is appended to the session's "calls".
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/platform/desktop.h"
#include "internal/platform/script.h"
#include "internal/platform/sessions.h"
#include "internal/platform/sim_desktop.h"

namespace brisel::platform {
namespace {

std::optional<Json> windowRecord(uint64_t hwnd) {
  if (hwnd == 0) return std::nullopt;
  auto all = sim::DesktopStore().Load();
  if (!all) return std::nullopt;
  const Json* s = sim::SessionRecord(*all, CurrentSession());
  if (!s) return std::nullopt;
  const Json ws = s->value("windows", Json::object());
  auto it = ws.find(std::to_string(hwnd));
  if (it == ws.end()) return std::nullopt;
  return *it;
}

// Records a call in this session and, when front is set, moves the focus.
bool record(const std::string& call, std::optional<uint64_t> front = std::nullopt) {
  return static_cast<bool>(sim::DesktopStore().Update([&](Json& all) -> Status {
    Json& sessions = all["sessions"];
    auto it = sessions.find(std::to_string(CurrentSession()));
    if (it == sessions.end()) return Ok();
    (*it)["calls"].push_back(call);
    if (front) (*it)["front"] = *front;
    return Ok();
  }));
}

}  // namespace

bool IsWindow(uint64_t hwnd) { return windowRecord(hwnd).has_value(); }

bool IsWindowVisible(uint64_t hwnd) {
  auto w = windowRecord(hwnd);
  return w && !w->value("hidden", false);
}

uint32_t WindowThread(uint64_t hwnd) { return WindowProcess(hwnd); }

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

bool AttachThreadInput(uint32_t, uint32_t, bool attach) {
  return record(fmt::format("AttachThreadInput {}", attach ? 1 : 0));
}

bool BringWindowToTop(uint64_t hwnd) {
  return IsWindow(hwnd) && record(fmt::format("BringWindowToTop {}", hwnd));
}

bool SetForegroundWindow(uint64_t hwnd) {
  if (!IsWindow(hwnd)) return false;
  // The system's foreground lock refuses some requests; a script says when.
  if (script::TakeFailure("SetForegroundWindow", std::to_string(hwnd))) {
    record(fmt::format("SetForegroundWindow {}", hwnd));
    return false;
  }
  return record(fmt::format("SetForegroundWindow {}", hwnd), hwnd);
}

bool FlashWindowEx(uint64_t hwnd, uint32_t flags) {
  return IsWindow(hwnd) && record(fmt::format("FlashWindowEx {} {}", hwnd, flags));
}

}  // namespace brisel::platform

namespace brisel::platform::script {

Result<std::vector<std::string>> WindowCalls(uint32_t session) {
  auto all = sim::DesktopStore().Load();
  if (!all) return Fail(all.error());
  const Json* s = sim::SessionRecord(*all, session);
  std::vector<std::string> out;
  if (!s) return out;
  for (const Json& c : s->value("calls", Json::array())) out.push_back(c.get<std::string>());
  return out;
}

}  // namespace brisel::platform::script
