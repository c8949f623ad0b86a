#include "cmd/brisel/records.h"

#include <nlohmann/json.hpp>

namespace brisel::ui {

Json ToJSON(const uiapi::Catalog& c) {
  Json groups = Json::array(), providers = Json::array();
  for (const auto& g : c.Groups) groups.push_back(lists::ToJSON(g));
  for (const auto& p : c.Providers) providers.push_back(providers::ToJSON(p));
  return Json{{"groups", groups},         {"providers", providers},
              {"blockModes", c.BlockModes}, {"youtubeModes", c.YoutubeModes},
              {"transports", c.Transports}, {"attributions", c.Attributions}};
}

Json ToJSON(const uiapi::ServiceInfo& s) {
  return Json{{"name", s.Name},           {"state", s.State},     {"startType", s.StartType},
              {"installed", s.Installed}, {"running", s.Running}, {"pid", s.Pid}};
}

Json ToJSON(const uiapi::CommandLine& c) {
  Json everyday = Json::array();
  for (const auto& g : c.Everyday) {
    Json lines = Json::array();
    for (const auto& l : g.Commands) lines.push_back(Json{{"line", l.Line}, {"means", l.Means}});
    everyday.push_back(Json{{"title", g.Title}, {"commands", lines}});
  }
  return Json{{"folder", c.Folder}, {"exe", c.Exe}, {"rule", c.Rule}, {"everyday", everyday}};
}

Json ToJSON(const uiapi::API::Weakening& w) { return Json{{"reasons", w.Reasons}, {"delay", w.Wait}}; }

Json ToJSON(const uiapi::PendingInfo& p) {
  return Json{{"requestedAt", p.RequestedAt.RFC3339()},
              {"applyAfter", p.ApplyAfter.RFC3339()},
              {"reasons", p.Reasons},
              {"remaining", p.Remaining},
              {"due", p.Due}};
}

Json ToJSON(const uiapi::Dashboard& d) {
  Json groups = Json::array();
  for (const auto& g : d.Groups) {
    groups.push_back(Json{{"id", g.ID},
                          {"name", g.Name},
                          {"description", g.Description},
                          {"enabled", g.Enabled},
                          {"scheduled", g.Scheduled},
                          {"blockingNow", g.BlockingNow},
                          {"nextChange", g.NextChange}});
  }
  return Json{{"service", ToJSON(d.Service)},
              {"pending", d.Pending ? ToJSON(*d.Pending) : Json(nullptr)},
              {"settings", config::ToJSON(d.Settings)},
              {"groups", groups},
              {"safeSearch", d.SafeSearch},
              {"warnings", d.Warnings}};
}

}  // namespace brisel::ui
