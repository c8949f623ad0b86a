// The desktop of each simulated session, read from the machine's table and
// scripted by tests (script.h).
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/platform/desktop.h"
#include "internal/platform/script.h"
#include "internal/platform/sessions.h"
#include "internal/platform/sim_desktop.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {

namespace {

// This session's record, loaded afresh; null when the session is unknown.
std::optional<Json> mySession() {
  auto all = sim::DesktopStore().Load();
  if (!all) return std::nullopt;
  const Json* rec = sim::SessionRecord(*all, CurrentSession());
  if (!rec) return std::nullopt;
  return *rec;
}

std::optional<Json> window(uint64_t hwnd) {
  auto s = mySession();
  if (!s || hwnd == 0) return std::nullopt;
  const Json ws = s->value("windows", Json::object());
  auto it = ws.find(std::to_string(hwnd));
  if (it == ws.end()) return std::nullopt;
  return *it;
}

}  // namespace

uint64_t ForegroundWindow() {
  auto s = mySession();
  return s ? s->value("front", uint64_t{0}) : 0;
}

uint32_t WindowProcess(uint64_t hwnd) {
  auto w = window(hwnd);
  return w ? w->value("pid", uint32_t{0}) : 0;
}

std::string WindowTitle(uint64_t hwnd) {
  auto w = window(hwnd);
  return w ? w->value("title", std::string()) : std::string();
}

Status OpenAutomation() {
  auto s = mySession();
  // A scripted delay stands for a slow start (a busy machine, a scanner).
  if (int64_t delay = s ? s->value("uia_start_delay_ms", int64_t{0}) : 0; delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  if (uint32_t code = script::TakeFailure("CoCreateInstance", "CUIAutomation")) return Fail(WinErr(code));
  return {};
}

Result<std::string> AddressBarText(uint64_t hwnd) {
  auto s = mySession();
  auto w = window(hwnd);
  if (!s || !w) return Fail(WinErr(kUIAElementNotAvailable));
  // A scripted delay stands for a UI Automation call that hangs.
  if (int64_t delay = s->value("bar_delay_ms", int64_t{0}); delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  if (uint32_t code = script::TakeFailure("UIAutomationValue", std::to_string(hwnd))) return Fail(WinErr(code));
  if (!w->contains("bar")) return Fail(WinErr(kUIANoAddressBar));
  return (*w)["bar"].get<std::string>();
}

Result<uint64_t> IdleMilliseconds() {
  if (uint32_t code = script::TakeFailure("GetLastInputInfo", "")) return Fail(WinErr(code));
  auto s = mySession();
  if (!s) return uint64_t{0};
  const int64_t last = s->value("last_input_ms", sim::NowMs());
  const int64_t idle = sim::NowMs() - last;
  return static_cast<uint64_t>(idle < 0 ? 0 : idle);
}

bool DesktopLocked() {
  auto s = mySession();
  return !s || s->value("locked", false);
}

Result<uint32_t> ExecutionState() {
  if (uint32_t code = script::TakeFailure("CallNtPowerInformation", "")) return Fail(WinErr(code));
  auto s = mySession();
  return s && s->value("display", false) ? kDisplayRequired : 0u;
}

uint32_t SendKeys(const std::vector<KeyInput>& keys) {
  const uint64_t front = ForegroundWindow();
  if (front == 0) return 0;
  Status st = sim::DesktopStore().Update([&](Json& all) -> Status {
    Json& rec = all["sessions"][std::to_string(CurrentSession())];
    for (const KeyInput& k : keys) rec["keys"].push_back(Json::array({front, k.vk, k.up}));
    return Ok();
  });
  return st ? static_cast<uint32_t>(keys.size()) : 0;
}

}  // namespace brisel::platform
