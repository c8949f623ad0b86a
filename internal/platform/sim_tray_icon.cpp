// The simulated notification-area icon: <root>/desktop/tray.json, a SimStore
// holding {"owner": pid, "tip", "items": [{"text", "tip", "enabled",
// "checked"} | {"separator": true}...], "choices": [{"id", "text"}...]};
// the file holds nothing (an empty object) once the icon is removed.
#include "internal/platform/tray_icon.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/platform/sim_store.h"

namespace brisel::platform {
namespace {

// How often the icon's process looks for a choice.
constexpr Duration kChoiceLook = Millisecond * 100;

SimStore& trayStore() {
  static SimStore s("desktop/tray.json");
  return s;
}

Json itemJSON(const TrayItem& i) {
  if (i.separator) return Json{{"separator", true}};
  return Json{{"text", i.text}, {"tip", i.tip}, {"enabled", i.enabled}, {"checked", i.checked}};
}

TrayItem itemOf(const Json& j) {
  if (j.value("separator", false)) return TraySeparator();
  return TrayItem{j.value("text", ""), j.value("tip", ""), j.value("enabled", true), j.value("checked", false), false};
}

int64_t ownerOf(const Json& j) { return j.is_object() ? j.value("owner", int64_t{0}) : 0; }

// Whether the process that showed the icon still runs.
bool ownerRuns(const Json& j) {
  const int64_t pid = ownerOf(j);
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Whether a choice is queued for this process.
bool choiceWaiting(const Json& j) {
  return ownerOf(j) == getpid() && j.contains("choices") && j["choices"].is_array() && !j["choices"].empty();
}

// Takes the first choice queued for this process, if any.
Result<std::optional<std::string>> takeChoice() {
  std::optional<std::string> taken;
  Status st = trayStore().Update([&](Json& j) {
    if (!choiceWaiting(j)) return Ok();
    taken = j["choices"][0].value("text", "");
    j["choices"].erase(j["choices"].begin());
    return Ok();
  });
  if (!st) return Fail(st.error());
  return taken;
}

}  // namespace

Status ShowTrayIcon(const TrayIcon& icon) {
  return trayStore().Update([&](Json& j) {
    // A new owner starts with no choices: those were made on another icon.
    if (ownerOf(j) != getpid()) j = Json{{"owner", getpid()}, {"choices", Json::array()}};
    j["tip"] = icon.tip;
    j["items"] = Json::array();
    for (const TrayItem& i : icon.items) j["items"].push_back(itemJSON(i));
    return Ok();
  });
}

Status RemoveTrayIcon() {
  return trayStore().Update([](Json& j) {
    if (ownerOf(j) == getpid()) j = Json::object();
    return Ok();
  });
}

Result<std::optional<std::string>> WaitTrayChoice(const Context& ctx) {
  do {
    // A look that cannot read the record waits for the next.
    if (auto j = trayStore().Load(); j && choiceWaiting(*j)) {
      auto taken = takeChoice();
      if (!taken || *taken) return taken;
    }
  } while (ctx.Wait(kChoiceLook));
  return std::optional<std::string>();
}

}  // namespace brisel::platform

namespace brisel::platform::script {

Result<std::optional<TrayIcon>> TrayShown() {
  auto j = trayStore().Load();
  if (!j) return Fail(j.error());
  if (!ownerRuns(*j)) return std::optional<TrayIcon>();
  TrayIcon icon{j->value("tip", ""), {}};
  for (const Json& i : j->value("items", Json::array())) icon.items.push_back(itemOf(i));
  return std::optional<TrayIcon>(std::move(icon));
}

Status ChooseTrayItem(const std::string& text, Duration wait) {
  int64_t id = 0;
  Status queued = trayStore().Update([&](Json& j) -> Status {
    if (!ownerRuns(j)) return Fail(Errorf("no program shows an icon in the notification area"));
    const Json items = j.value("items", Json::array());
    const auto it = std::find_if(items.begin(), items.end(), [&](const Json& i) {
      return !i.value("separator", false) && i.value("text", "") == text;
    });
    if (it == items.end()) return Fail(Errorf("the tray's menu has no item {}", Quote(text)));
    if (!it->value("enabled", true)) return Fail(Errorf("{} is disabled in the tray's menu", Quote(text)));
    id = j.value("next", int64_t{1});
    j["next"] = id + 1;
    if (!j.contains("choices") || !j["choices"].is_array()) j["choices"] = Json::array();
    j["choices"].push_back(Json{{"id", id}, {"text", text}});
    return Ok();
  });
  if (!queued) return queued;
  auto pending = [&] {
    auto j = trayStore().Load();
    if (!j) return true;
    for (const Json& c : j->value("choices", Json::array()))
      if (c.value("id", int64_t{0}) == id) return true;
    return false;
  };
  const Context waiting = Context::WithTimeout(Context::Background(), wait);
  do {
    if (!pending()) return Ok();
  } while (waiting.Wait(Millisecond * 20));
  bool withdrawn = false;
  Status st = trayStore().Update([&](Json& j) {
    if (!j.contains("choices") || !j["choices"].is_array()) return Ok();
    Json& c = j["choices"];
    const size_t before = c.size();
    c.erase(std::remove_if(c.begin(), c.end(), [&](const Json& x) { return x.value("id", int64_t{0}) == id; }), c.end());
    withdrawn = c.size() != before;
    return Ok();
  });
  if (!st) return st;
  // Taken at the very last moment: it was taken all the same.
  if (!withdrawn) return Ok();
  return Fail(Errorf("the tray's program did not take the choice within {}", wait.String()));
}

}  // namespace brisel::platform::script
