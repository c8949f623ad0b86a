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

}  // namespace brisel::ui
