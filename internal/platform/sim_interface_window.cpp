// The simulated window side of the desktop: <root>/desktop/interface.json, a
// SimStore holding {"interactive", "answers": [path|null...], "screens":
// [...], "boxes": [...], "opened": [...], "selected": [...], "dialogs":
// [...]}.
#include "internal/platform/interface_window.h"

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_store.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

SimStore& interfaceStore() {
  static SimStore s("desktop/interface.json");
  return s;
}

Status append(const char* key, Json value) {
  return interfaceStore().Update([&](Json& j) {
    if (!j.contains(key) || !j[key].is_array()) j[key] = Json::array();
    j[key].push_back(std::move(value));
    return Ok();
  });
}

Json screenJSON(const Screen& s) {
  return Json{{"w", s.width},          {"h", s.height},          {"pw", s.physicalWidth},
              {"ph", s.physicalHeight}, {"lw", s.legacyWidth},    {"lh", s.legacyHeight},
              {"current", s.current},   {"primary", s.primary}};
}

Screen screenOf(const Json& j) {
  return Screen{j.value("w", 0),  j.value("h", 0),  j.value("pw", 0),          j.value("ph", 0),
                j.value("lw", 0), j.value("lh", 0), j.value("current", false), j.value("primary", false)};
}

PathDialog dialogOf(const Json& j) {
  return PathDialog{j.value("kind", 0) == 1 ? PathDialog::kChooseFolder : PathDialog::kOpenFile,
                    j.value("title", ""), j.value("folder", ""), j.value("filter_name", ""),
                    j.value("filter_pattern", "")};
}

}  // namespace

Result<int> ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style) {
  if (uint32_t code = script::TakeFailure("MessageBox", "")) return Fail(WinErr(code));
  if (Status st = append("boxes", Json{{"text", text}, {"caption", caption}, {"style", style}}); !st)
    return Fail(st.error());
  return 1;
}

bool InteractiveSession() {
  auto j = interfaceStore().Load();
  return !j || j->value("interactive", true);
}

Status OpenInBrowser(const std::string& url) {
  if (uint32_t code = script::TakeFailure("ShellExecute", url)) return Fail(WinErr(code));
  return append("opened", url);
}

Status ShowInFileManager(const std::string& path) {
  if (uint32_t code = script::TakeFailure("ShellExecute", path)) return Fail(WinErr(code));
  return append("selected", path);
}

Result<std::optional<std::string>> AskForPath(const PathDialog& d) {
  std::optional<std::string> answer;
  Status st = interfaceStore().Update([&](Json& j) {
    if (!j.contains("dialogs")) j["dialogs"] = Json::array();
    j["dialogs"].push_back(Json{{"kind", d.kind == PathDialog::kChooseFolder ? 1 : 0},
                                {"title", d.title},
                                {"folder", d.folder},
                                {"filter_name", d.filterName},
                                {"filter_pattern", d.filterPattern}});
    if (j.contains("answers") && j["answers"].is_array() && !j["answers"].empty()) {
      if (j["answers"][0].is_string()) answer = j["answers"][0].get<std::string>();
      j["answers"].erase(j["answers"].begin());
    }
    return Ok();
  });
  if (!st) return Fail(st.error());
  return answer;
}

Result<std::vector<Screen>> Screens() {
  if (uint32_t code = script::TakeFailure("EnumDisplayMonitors", "")) return Fail(WinErr(code));
  auto j = interfaceStore().Load();
  if (!j) return Fail(j.error());
  if (!j->contains("screens")) return std::vector<Screen>{{1920, 1080, 1920, 1080, 1920, 1080, true, true}};
  std::vector<Screen> out;
  for (const Json& s : (*j)["screens"]) out.push_back(screenOf(s));
  return out;
}

Status SetWindowState(const WindowState& w) {
  return interfaceStore().Update([&](Json& j) {
    j["window"] = Json{{"visible", w.visible}, {"minimised", w.minimised}, {"maximised", w.maximised},
                       {"width", w.width},     {"height", w.height},       {"theme", w.theme},
                       {"background", w.background}, {"resizable", w.resizable}};
    return Ok();
  });
}

}  // namespace brisel::platform

namespace brisel::platform::script {

Result<std::optional<WindowState>> InterfaceWindow() {
  auto j = interfaceStore().Load();
  if (!j) return Fail(j.error());
  if (!j->contains("window")) return std::optional<WindowState>();
  const Json& w = (*j)["window"];
  return std::optional<WindowState>(WindowState{w.value("visible", false), w.value("minimised", false),
                                                w.value("maximised", false), w.value("width", 0), w.value("height", 0),
                                                w.value("theme", ""), w.value("background", 0u),
                                                w.value("resizable", true)});
}

Status SetInteractive(bool on) {
  return interfaceStore().Update([&](Json& j) {
    j["interactive"] = on;
    return Ok();
  });
}

Status QueueDialogAnswers(const std::vector<std::optional<std::string>>& answers) {
  return interfaceStore().Update([&](Json& j) {
    Json a = Json::array();
    for (const auto& x : answers) a.push_back(x ? Json(*x) : Json(nullptr));
    j["answers"] = std::move(a);
    return Ok();
  });
}

Status SetScreens(const std::vector<Screen>& screens) {
  return interfaceStore().Update([&](Json& j) {
    j["screens"] = Json::array();
    for (const Screen& s : screens) j["screens"].push_back(screenJSON(s));
    return Ok();
  });
}

Result<WindowRecord> WindowHistory() {
  auto j = interfaceStore().Load();
  if (!j) return Fail(j.error());
  WindowRecord r;
  for (const Json& b : j->value("boxes", Json::array()))
    r.boxes.push_back({b.value("text", ""), b.value("caption", ""), b.value("style", 0u)});
  for (const Json& o : j->value("opened", Json::array())) r.opened.push_back(o.get<std::string>());
  for (const Json& o : j->value("selected", Json::array())) r.selected.push_back(o.get<std::string>());
  for (const Json& d : j->value("dialogs", Json::array())) r.dialogs.push_back(dialogOf(d));
  return r;
}

}  // namespace brisel::platform::script
