// The JSON forms of the time-limit view and the blocking screens' records.
// Lists the page relies on go out as [] when empty, never null; outside
// texts (names, paths, publishers, rule lines) go out as they are.
#include <nlohmann/json.hpp>

#include "cmd/brisel/records.h"

namespace brisel::ui {

Json ToJSON(const uiapi::LimitsInfo& v) {
  Json statuses = nullptr;
  if (v.Statuses) {
    statuses = Json::array();
    for (const auto& s : *v.Statuses) statuses.push_back(limits::ToJSON(s));
  }
  return Json{{"inForce", v.InForce}, {"measuring", v.Measuring}, {"statuses", statuses}};
}

}  // namespace brisel::ui
