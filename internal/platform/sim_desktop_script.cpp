// The script's side of the simulated sessions and desktops.
#include <nlohmann/json.hpp>

#include "internal/platform/desktop.h"
#include "internal/platform/script.h"
#include "internal/platform/sessions.h"
#include "internal/platform/sim_desktop.h"
#include "internal/platform/winerror.h"

namespace brisel::platform::script {

namespace {

// Changes one session's record; 2 when the session is not signed in.
Status changeSession(uint32_t id, const std::function<void(Json&)>& fn) {
  return sim::DesktopStore().Update([&](Json& all) -> Status {
    Json& sessions = all["sessions"];
    auto it = sessions.find(std::to_string(id));
    if (it == sessions.end()) return Fail(WinErr(kErrorFileNotFound));
    fn(*it);
    return Ok();
  });
}

}  // namespace

Status SignInSession(uint32_t id, const std::string& user) {
  if (id == 0) return Fail(WinErr(kErrorInvalidParameter));
  return sim::DesktopStore().Update([&](Json& all) -> Status {
    const std::string key = std::to_string(id);
    if (all["sessions"].contains(key)) return Fail(WinErr(kErrorAlreadyExists));
    all["sessions"][key] = Json{{"user", user},       {"state", kWTSActive}, {"locked", false},
                                {"last_input_ms", sim::NowMs()}, {"display", false},  {"front", 0},
                                {"windows", Json::object()},    {"keys", Json::array()}};
    all["order"].push_back(id);
    return Ok();
  });
}

Status SignOutSession(uint32_t id) {
  return sim::DesktopStore().Update([&](Json& all) -> Status {
    if (all["sessions"].erase(std::to_string(id)) == 0) return Fail(WinErr(kErrorFileNotFound));
    Json order = Json::array();
    for (const Json& o : all["order"]) {
      if (o.get<uint32_t>() != id) order.push_back(o);
    }
    all["order"] = order;
    return Ok();
  });
}

Status SetSessionState(uint32_t id, uint32_t state) {
  return changeSession(id, [&](Json& s) { s["state"] = state; });
}

Status SetSessionLocked(uint32_t id, bool locked) {
  return changeSession(id, [&](Json& s) { s["locked"] = locked; });
}

Status SetIdle(uint32_t id, Duration idle) {
  return changeSession(id, [&](Json& s) { s["last_input_ms"] = sim::NowMs() - (idle / Millisecond); });
}

Status SetDisplayRequired(uint32_t id, bool on) {
  return changeSession(id, [&](Json& s) { s["display"] = on; });
}

Status SetAddressBarDelay(uint32_t id, Duration d) {
  return changeSession(id, [&](Json& s) { s["bar_delay_ms"] = (d / Millisecond); });
}

Status SetAutomationStartDelay(uint32_t id, Duration d) {
  return changeSession(id, [&](Json& s) { s["uia_start_delay_ms"] = (d / Millisecond); });
}

Status SetForeground(uint32_t id, const Window& w) {
  return changeSession(id, [&](Json& s) {
    s["front"] = w.hwnd;
    if (w.hwnd == 0) return;
    Json rec{{"pid", w.pid}, {"title", w.title}};
    if (w.address_bar) rec["bar"] = *w.address_bar;
    s["windows"][std::to_string(w.hwnd)] = rec;
  });
}

Result<std::vector<SentKey>> KeysSent(uint32_t id) {
  auto all = sim::DesktopStore().Load();
  if (!all) return Fail(all.error());
  const Json* rec = sim::SessionRecord(*all, id);
  if (!rec) return Fail(WinErr(kErrorFileNotFound));
  std::vector<SentKey> out;
  for (const Json& k : rec->value("keys", Json::array())) {
    out.push_back({k[0].get<uint64_t>(), KeyInput{k[1].get<uint16_t>(), k[2].get<bool>()}});
  }
  return out;
}

}  // namespace brisel::platform::script
