#include "cmd/brisel/usage_records.h"

#include <nlohmann/json.hpp>

#include "internal/store/site_json.h"

namespace brisel::ui {
namespace {

Json counts(const uiapi::UsageCounts& c) {
  return Json{{"seconds", c.seconds}, {"switches", c.switches}, {"apps", c.apps}};
}

// A list as an array of its rows, or null when it holds nothing.
template <class T, class F>
Json listOf(const std::vector<T>& rows, F row) {
  if (rows.empty()) return Json(nullptr);
  Json out = Json::array();
  for (const T& r : rows) out.push_back(row(r));
  return out;
}

Json app(const uiapi::AppUsage& a) {
  return Json{{"exe", a.exe},         {"name", a.name},           {"path", a.path},
              {"seconds", a.seconds}, {"switches", a.switches}, {"share", a.share}};
}
Json hour(const uiapi::UsageHour& h) {
  return Json{{"hour", h.hour.RFC3339()}, {"seconds", h.seconds}, {"switches", h.switches}};
}
Json point(const uiapi::UsagePoint& p) {
  return Json{{"from", p.from.RFC3339()}, {"seconds", p.seconds}, {"switches", p.switches}};
}
Json site(const uiapi::SiteActivity& s) {
  Json j = store::SiteUsageToJSON(s.usage);
  j["attempted"] = s.attempted;
  return j;
}
Json siteTime(const uiapi::SiteTime& s) {
  return Json{{"site", s.site}, {"seconds", s.seconds}, {"visits", s.visits}, {"share", s.share}};
}
Json text(const std::string& s) { return Json(s); }

Json periodOf(const uiapi::UsagePeriod& p) {
  return Json{{"kind", p.kind},       {"offset", p.offset},           {"label", p.label},
              {"from", p.from.RFC3339()}, {"to", p.to.RFC3339()},     {"step", p.step},
              {"current", p.current}, {"priorLabel", p.priorLabel}};
}

}  // namespace

Json ToJSON(const uiapi::UsageInfo& u) {
  Json j{{"appsEnabled", u.appsEnabled},
         {"sitesEnabled", u.sitesEnabled},
         {"windowFrom", u.windowFrom.RFC3339()},
         {"windowLabel", u.windowLabel},
         {"totalSeconds", u.totalSeconds},
         {"apps", listOf(u.apps, app)},
         {"hourly", listOf(u.hourly, hour)},
         {"sites", listOf(u.sites, site)},
         {"window", counts(u.window)},
         {"prior", counts(u.prior)},
         {"recordFrom", u.recordFrom.RFC3339()},
         {"databasePath", u.databasePath},
         {"sizeBytes", u.sizeBytes},
         {"notes", listOf(u.notes, text)},
         {"warnings", listOf(u.warnings, text)}};
  if (u.period) j["period"] = periodOf(*u.period);
  if (!u.series.empty()) j["series"] = listOf(u.series, point);
  if (!u.siteSeries.empty()) j["siteSeries"] = listOf(u.siteSeries, point);
  if (!u.siteTimes.empty()) j["siteTimes"] = listOf(u.siteTimes, siteTime);
  j["siteWindow"] = counts(u.siteWindow);
  j["sitePrior"] = counts(u.sitePrior);
  j["keepDays"] = u.keepDays;
  return j;
}

}  // namespace brisel::ui
