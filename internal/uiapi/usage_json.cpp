// The page's JSON records of the usage views. Empty lists go out as null,
// except the chart and website-time lists (and the period), which are left
// out when empty.
#include <nlohmann/json.hpp>

#include "internal/store/site_json.h"
#include "internal/uiapi/usage.h"

namespace brisel::uiapi {
namespace {

// A list as an array of its rows, or null when it holds nothing.
template <class T>
Json orNull(const std::vector<T>& rows) {
  return rows.empty() ? Json(nullptr) : Json(rows);
}

}  // namespace

void to_json(Json& j, const AppUsage& a) {
  j = Json{{"exe", a.exe},         {"name", a.name},         {"path", a.path},
           {"seconds", a.seconds}, {"switches", a.switches}, {"share", a.share}};
}

void to_json(Json& j, const UsageHour& h) {
  j = Json{{"hour", h.hour.RFC3339()}, {"seconds", h.seconds}, {"switches", h.switches}};
}

void to_json(Json& j, const UsagePoint& p) {
  j = Json{{"from", p.from.RFC3339()}, {"seconds", p.seconds}, {"switches", p.switches}};
}

void to_json(Json& j, const UsageCounts& c) {
  j = Json{{"seconds", c.seconds}, {"switches", c.switches}, {"apps", c.apps}};
}

void to_json(Json& j, const SiteTime& s) {
  j = Json{{"site", s.site}, {"seconds", s.seconds}, {"visits", s.visits}, {"share", s.share}};
}

void to_json(Json& j, const SiteActivity& s) {
  j = store::SiteUsageToJSON(s.usage);
  j["attempted"] = s.attempted;
}

void to_json(Json& j, const UsagePeriod& p) {
  j = Json{{"kind", p.kind},           {"offset", p.offset},     {"label", p.label},
           {"from", p.from.RFC3339()}, {"to", p.to.RFC3339()},   {"step", p.step},
           {"current", p.current},     {"priorLabel", p.priorLabel}};
}

void to_json(Json& j, const UsageInfo& u) {
  j = Json{{"appsEnabled", u.appsEnabled},
           {"sitesEnabled", u.sitesEnabled},
           {"windowFrom", u.windowFrom.RFC3339()},
           {"windowLabel", u.windowLabel},
           {"totalSeconds", u.totalSeconds},
           {"apps", orNull(u.apps)},
           {"hourly", orNull(u.hourly)},
           {"sites", orNull(u.sites)},
           {"window", Json(u.window)},
           {"prior", Json(u.prior)},
           {"recordFrom", u.recordFrom.RFC3339()},
           {"databasePath", u.databasePath},
           {"sizeBytes", u.sizeBytes},
           {"notes", orNull(u.notes)},
           {"warnings", orNull(u.warnings)}};
  if (u.period) j["period"] = *u.period;
  if (!u.series.empty()) j["series"] = u.series;
  if (!u.siteSeries.empty()) j["siteSeries"] = u.siteSeries;
  if (!u.siteTimes.empty()) j["siteTimes"] = u.siteTimes;
  j["siteWindow"] = u.siteWindow;
  j["sitePrior"] = u.sitePrior;
  j["keepDays"] = u.keepDays;
}

}  // namespace brisel::uiapi
