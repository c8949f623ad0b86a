#include "internal/uiapi/dashboard.h"

#include <algorithm>

#include <fmt/format.h>

#include "internal/lists/lists.h"

namespace brisel::uiapi {

std::string safeSearchWords(const config::SafeSearch& s) {
  if (!s.Enabled) return "off";
  if (s.YouTube.empty() || s.YouTube == "off") return "search engines only";
  return "search engines, YouTube " + s.YouTube;
}

Dashboard GetDashboard(const API& api) {
  Dashboard d;
  if (auto s = api.Settings()) {
    d.Settings = std::move(*s);
  } else {
    d.Warnings.push_back(fmt::format("settings file could not be read: {}", s.error().Message()));
    d.Settings = config::Default();
  }
  d.Service = API::GetService();
  d.Pending = api.GetPending();
  const auto& on = d.Settings.Filtering.Groups;
  for (const lists::Group& g : lists::Groups()) {
    const bool enabled = std::find(on.begin(), on.end(), g.ID) != on.end();
    d.Groups.push_back(GroupState{g.ID, g.Name, g.Desc, enabled, false, enabled, ""});
  }
  d.SafeSearch = safeSearchWords(d.Settings.SafeSearch);
  const Time now = api.now();
  d.Protection = GetProtection(api, d.Settings);
  d.Pauses = api.Pauses(d.Settings, now);
  d.Focus = Focus(now, d.Settings);
  d.Plans = api.planStates(d.Settings, now);
  return d;
}

}  // namespace brisel::uiapi
