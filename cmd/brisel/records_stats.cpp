// The JSON forms of the statistics records: counts, named counts, the
// hourly chart and the activity list's rows. Lists go out as [] when empty.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/records.h"

namespace brisel::ui {

Json ToJSON(const uiapi::Counts& c) {
  return Json{{"total", c.Total}, {"blocked", c.Blocked}, {"allowed", c.Allowed}, {"blockRate", c.BlockRate}};
}

Json ToJSON(const std::vector<uiapi::Named>& v) {
  Json out = Json::array();
  for (const auto& n : v) out.push_back(Json{{"name", n.Name}, {"count", n.Count}});
  return out;
}

Json ToJSON(const std::vector<uiapi::Bucket>& v) {
  Json out = Json::array();
  for (const auto& b : v) out.push_back(Json{{"hour", b.Hour.RFC3339()}, {"total", b.Total}, {"blocked", b.Blocked}});
  return out;
}

Json QueryRow(const store::Entry& e) {
  const CivilTime t = e.Time.LocalCivil();
  return Json{{"time", fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second)},
              {"domain", e.Domain},
              {"action", e.Action},
              {"list", e.List},
              {"client", e.Client},
              {"elapsed", fmt::format("{} ms", e.Elapsed / Millisecond)},
              {"repeats", e.Repeats + 1}};
}

Json QueryRows(const std::vector<store::Entry>& v) {
  Json out = Json::array();
  for (const auto& e : v) out.push_back(QueryRow(e));
  return out;
}

}  // namespace brisel::ui
