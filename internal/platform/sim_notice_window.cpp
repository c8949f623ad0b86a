// The simulated notice panel window: <root>/desktop/notices.json, a SimStore
// holding {"dpi", "work": [l, t, r, b], "steps": [{"hidden"} | {"title",
// "body", "place": [l, t, r, b], "corner", "dark"}...]}.
#include "internal/platform/notice_window.h"

#include <nlohmann/json.hpp>

#include <atomic>

#include "internal/platform/script.h"
#include "internal/platform/sim_store.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

SimStore& noticeStore() {
  static SimStore s("desktop/notices.json");
  return s;
}

Json rectJSON(const Rect& r) { return Json::array({r.left, r.top, r.right, r.bottom}); }

Rect rectOf(const Json& j) {
  if (!j.is_array() || j.size() != 4) return {};
  return Rect{j[0].get<int>(), j[1].get<int>(), j[2].get<int>(), j[3].get<int>()};
}

Status appendStep(Json step) {
  return noticeStore().Update([&](Json& j) {
    if (!j.contains("steps") || !j["steps"].is_array()) j["steps"] = Json::array();
    j["steps"].push_back(std::move(step));
    return Ok();
  });
}

}  // namespace

Result<WindowHandle> CreateNoticeWindow() {
  if (uint32_t code = script::TakeFailure("CreateWindowEx", "notice panel")) return Fail(WinErr(code));
  static std::atomic<WindowHandle> next{0x4000};
  return next++;
}

int NoticeWindowDpi(WindowHandle) {
  auto j = noticeStore().Load();
  const int dpi = j ? j->value("dpi", 96) : 96;
  return dpi > 0 ? dpi : 96;
}

Result<Rect> PrimaryWorkArea() {
  auto j = noticeStore().Load();
  if (!j) return Fail(j.error());
  if (!j->contains("work")) return Rect{0, 0, 1920, 1040};
  return rectOf((*j)["work"]);
}

Status ShowNoticeWindow(WindowHandle, const NoticeShown& n) {
  return appendStep(Json{{"title", n.title},
                     {"body", n.body},
                     {"place", rectJSON(n.place)},
                     {"corner", n.corner},
                     {"dark", n.dark}});
}

Status HideNoticeWindow(WindowHandle) { return appendStep(Json{{"hidden", true}}); }

}  // namespace brisel::platform

namespace brisel::platform::script {

Status SetNoticeDisplay(int dpi, const Rect& workArea) {
  return noticeStore().Update([&](Json& j) {
    j["dpi"] = dpi;
    j["work"] = rectJSON(workArea);
    return Ok();
  });
}

Result<std::vector<NoticeStep>> NoticeHistory() {
  auto j = noticeStore().Load();
  if (!j) return Fail(j.error());
  std::vector<NoticeStep> out;
  for (const Json& s : j->value("steps", Json::array())) {
    if (s.value("hidden", false)) {
      out.push_back({true, {}});
      continue;
    }
    out.push_back({false, NoticeShown{s.value("title", ""), s.value("body", ""), rectOf(s.value("place", Json())),
                                      s.value("corner", 0), s.value("dark", false)}});
  }
  return out;
}

std::vector<std::string> NoticesShown() {
  std::vector<std::string> out;
  auto h = NoticeHistory();
  for (const auto& s : h ? *h : std::vector<NoticeStep>{})
    if (!s.hidden) out.push_back(s.shown.title + "\n" + s.shown.body);
  return out;
}

}  // namespace brisel::platform::script
