// The page's JSON records of the dashboard and its statistics. Lists go out
// as [] when empty; "allowAlso" and "unfiltered" only when they say
// something.
#include <nlohmann/json.hpp>

#include "internal/uiapi/dashboard.h"

namespace brisel::uiapi {

void to_json(Json& j, const Counts& c) {
  j = Json{{"total", c.Total}, {"blocked", c.Blocked}, {"allowed", c.Allowed}, {"blockRate", c.BlockRate}};
}

void to_json(Json& j, const Named& n) { j = Json{{"name", n.Name}, {"count", n.Count}}; }

void to_json(Json& j, const Bucket& b) {
  j = Json{{"hour", b.Hour.RFC3339()}, {"total", b.Total}, {"blocked", b.Blocked}};
}

void to_json(Json& j, const GroupState& g) {
  j = Json{{"id", g.ID},
           {"name", g.Name},
           {"description", g.Description},
           {"enabled", g.Enabled},
           {"scheduled", g.Scheduled},
           {"blockingNow", g.BlockingNow},
           {"nextChange", g.NextChange}};
}

void to_json(Json& j, const Dashboard& d) {
  j = Json{{"allTime", Json(d.AllTime)},
           {"window", Json(d.Window)},
           {"windowFrom", d.WindowFrom.RFC3339()},
           {"prior", Json(d.Prior)},
           {"topBlocked", Json(d.TopBlocked)},
           {"byList", Json(d.ByList)},
           {"activity", Json(d.Activity)},
           {"service", Json(d.Service)},
           {"pending", d.Pending ? Json(*d.Pending) : Json(nullptr)},
           {"settings", config::ToJSON(d.Settings)},
           {"groups", Json(d.Groups)},
           {"safeSearch", d.SafeSearch},
           {"warnings", d.Warnings},
           {"protection", Json(d.Protection)},
           {"pauses", Json(d.Pauses)},
           {"focus", Json(d.Focus)},
           {"plans", Json(d.Plans)},
           {"account", Json(d.Account)}};
  j["notRecorded"] = Json{{"count", d.NotRecorded.Count}};
  if (d.NotRecorded.Count > 0) j["notRecorded"]["since"] = d.NotRecorded.Since.RFC3339();
  if (!d.AllowAlso.empty()) j["allowAlso"] = d.AllowAlso;
  if (d.Unfiltered) j["unfiltered"] = true;
}

}  // namespace brisel::uiapi
