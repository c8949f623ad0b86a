// The activity list's rows as the page reads them. The list goes out as []
// when empty.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/records.h"

namespace brisel::ui {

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
