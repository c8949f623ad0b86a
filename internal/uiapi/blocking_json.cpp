// The page's JSON records of the time-limit view and the blocking screens.
// Lists the page relies on go out as [] when empty, never null; outside
// texts (names, paths, publishers, rule lines) go out as they are.
#include <nlohmann/json.hpp>

#include "internal/apprules/apprules.h"
#include "internal/extrules/extrules.h"
#include "internal/uiapi/blocking.h"
#include "internal/uiapi/limits.h"
#include "internal/uiapi/programs.h"

namespace brisel::uiapi {
namespace {

// The rules and records of other packages, each through its own package's
// converter.
template <typename T>
Json list(const std::vector<T>& v) {
  Json out = Json::array();
  for (const auto& x : v) out.push_back(ToJSON(x));
  return out;
}

}  // namespace

void to_json(Json& j, const LimitsInfo& v) {
  j = Json{{"inForce", v.InForce}, {"measuring", v.Measuring}, {"statuses", v.Statuses ? list(*v.Statuses) : Json(nullptr)}};
}

void to_json(Json& j, const AppRow& r) {
  j = Json{{"exe", r.Exe}, {"network", r.Network}, {"launch", r.Launch}, {"ours", r.Ours}};
}

void to_json(Json& j, const AppsInfo& v) {
  j = Json{{"enabled", v.Enabled},
           {"confirmRecoveryTools", v.ConfirmRecoveryTools},
           {"rules", list(v.Rules)},
           {"inForce", Json(v.InForce)},
           {"critical", Json(v.Critical)},
           {"needsConfirmation", Json(v.NeedsConfirmation)},
           {"methods", Json(v.Methods)}};
  if (!v.Warning.empty()) j["warning"] = v.Warning;
}

void to_json(Json& j, const PathRow& r) {
  j = Json{{"path", r.Path}, {"audience", r.Audience}, {"denied", r.Denied}, {"missing", r.Missing}};
}

void to_json(Json& j, const PathsInfo& v) {
  j = Json{{"enabled", v.Enabled},
           {"rules", list(v.Rules)},
           {"inForce", Json(v.InForce)},
           {"refused", Json(v.Refused)},
           {"audiences", Json(v.Audiences)}};
  if (!v.Warning.empty()) j["warning"] = v.Warning;
}

void to_json(Json& j, const ExtensionsInfo& v) {
  j = Json{{"enabled", v.Enabled},
           {"rules", list(v.Rules)},
           {"states", list(v.States)},
           {"elevated", v.Elevated},
           {"reassertEvery", v.ReassertEvery}};
}

void to_json(Json& j, const LockedBrowser& b) {
  j = Json{{"name", b.Name}, {"exe", b.Exe}, {"installed", b.Installed}, {"excepted", b.Excepted}, {"byName", b.ByName}};
}

void to_json(Json& j, const BrowserLockInfo& v) {
  j = Json{{"enabled", v.Enabled},     {"allow", Json(v.Allow)},         {"browsers", Json(v.Browsers)},
           {"installed", v.Installed}, {"supported", Json(v.Supported)}, {"recent", list(v.Recent)},
           {"sweepEvery", v.SweepEvery}};
}

void to_json(Json& j, const RuleCheck& c) {
  j = Json{{"text", c.Text},   {"ok", c.Ok},     {"problem", c.Problem}, {"kind", c.Kind},
           {"means", c.Means}, {"note", c.Note}, {"title", c.Title}};
}

void to_json(Json& j, const RunningApp& a) {
  j = Json{{"exe", a.Exe},
           {"path", a.Path},
           {"instances", a.Instances},
           {"refused", a.Refused},
           {"needsConfirmation", a.NeedsConfirmation}};
}

void to_json(Json& j, const InstalledApp& a) {
  j = Json{{"name", a.Name}, {"exe", a.Exe}, {"path", a.Path}};
  if (!a.Publisher.empty()) j["publisher"] = a.Publisher;
  j["refused"] = a.Refused;
  j["needsConfirmation"] = a.NeedsConfirmation;
}

}  // namespace brisel::uiapi
