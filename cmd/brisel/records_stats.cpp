// The activity list's rows and the data paths as the page reads them. The
// list goes out as [] when empty.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/records.h"

namespace brisel::ui {

QueryRow QueryRow::Of(const store::Entry& e) {
  const CivilTime t = e.Time.LocalCivil();
  return QueryRow{fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second),
                  e.Domain,
                  e.Action,
                  e.List,
                  e.Client,
                  fmt::format("{} ms", e.Elapsed / Millisecond),
                  e.Repeats + 1};
}

void to_json(Json& j, const QueryRow& r) {
  j = Json{{"time", r.time}, {"domain", r.domain}, {"action", r.action}, {"list", r.list},
           {"client", r.client}, {"elapsed", r.elapsed}, {"repeats", r.repeats}};
}

std::vector<QueryRow> QueryRows(const std::vector<store::Entry>& v) {
  std::vector<QueryRow> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(QueryRow::Of(e));
  return out;
}

void to_json(Json& j, const DataPaths& p) {
  j = Json{{"settings", p.settings}, {"database", p.database}, {"usage", p.usage}};
}

}  // namespace brisel::ui
