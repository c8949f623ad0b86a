// The JSON forms of the time-limit view and the blocking screens' records.
// Lists the page relies on go out as [] when empty, never null; outside
// texts (names, paths, publishers, rule lines) go out as they are.
#include <nlohmann/json.hpp>

#include "cmd/brisel/records.h"
#include "internal/apprules/apprules.h"
#include "internal/browserlock/sweeper.h"
#include "internal/extrules/extrules.h"
#include "internal/extguard/manager.h"
#include "internal/pathrules/pathrules.h"

namespace brisel::ui {

Json ToJSON(const uiapi::LimitsInfo& v) {
  Json statuses = nullptr;
  if (v.Statuses) {
    statuses = Json::array();
    for (const auto& s : *v.Statuses) statuses.push_back(limits::ToJSON(s));
  }
  return Json{{"inForce", v.InForce}, {"measuring", v.Measuring}, {"statuses", statuses}};
}

template <typename T>
static Json list(const std::vector<T>& v) {
  Json out = Json::array();
  for (const auto& x : v) out.push_back(ToJSON(x));
  return out;
}

static Json texts(const std::vector<std::string>& v) { return v.empty() ? Json::array() : Json(v); }

Json ToJSON(const uiapi::AppsInfo& v) {
  Json rows = Json::array();
  for (const auto& r : v.InForce) {
    rows.push_back(Json{{"exe", r.Exe}, {"network", r.Network}, {"launch", r.Launch}, {"ours", r.Ours}});
  }
  Json out{{"enabled", v.Enabled},
           {"confirmRecoveryTools", v.ConfirmRecoveryTools},
           {"rules", list(v.Rules)},
           {"inForce", rows},
           {"critical", texts(v.Critical)},
           {"needsConfirmation", texts(v.NeedsConfirmation)},
           {"methods", texts(v.Methods)}};
  if (!v.Warning.empty()) out["warning"] = v.Warning;
  return out;
}

Json ToJSON(const uiapi::PathsInfo& v) {
  Json rows = Json::array();
  for (const auto& r : v.InForce) {
    rows.push_back(Json{{"path", r.Path}, {"audience", r.Audience}, {"denied", r.Denied}, {"missing", r.Missing}});
  }
  Json out{{"enabled", v.Enabled},
           {"rules", list(v.Rules)},
           {"inForce", rows},
           {"refused", texts(v.Refused)},
           {"audiences", texts(v.Audiences)}};
  if (!v.Warning.empty()) out["warning"] = v.Warning;
  return out;
}

Json ToJSON(const uiapi::ExtensionsInfo& v) {
  return Json{{"enabled", v.Enabled},
              {"rules", list(v.Rules)},
              {"states", list(v.States)},
              {"elevated", v.Elevated},
              {"reassertEvery", v.ReassertEvery}};
}

Json ToJSON(const uiapi::BrowserLockInfo& v) {
  Json rows = Json::array();
  for (const auto& b : v.Browsers) {
    rows.push_back(Json{{"name", b.Name},
                        {"exe", b.Exe},
                        {"installed", b.Installed},
                        {"excepted", b.Excepted},
                        {"byName", b.ByName}});
  }
  return Json{{"enabled", v.Enabled},     {"allow", texts(v.Allow)},         {"browsers", rows},
              {"installed", v.Installed}, {"supported", texts(v.Supported)}, {"recent", list(v.Recent)},
              {"sweepEvery", v.SweepEvery}};
}

Json ToJSON(const uiapi::RuleCheck& c) {
  return Json{{"text", c.Text}, {"ok", c.Ok},     {"problem", c.Problem}, {"kind", c.Kind},
              {"means", c.Means}, {"note", c.Note}, {"title", c.Title}};
}

Json ToJSON(const uiapi::RunningApp& a) {
  return Json{{"exe", a.Exe},
              {"path", a.Path},
              {"instances", a.Instances},
              {"refused", a.Refused},
              {"needsConfirmation", a.NeedsConfirmation}};
}

Json ToJSON(const uiapi::InstalledApp& a) {
  Json out{{"name", a.Name}, {"exe", a.Exe}, {"path", a.Path}};
  if (!a.Publisher.empty()) out["publisher"] = a.Publisher;
  out["refused"] = a.Refused;
  out["needsConfirmation"] = a.NeedsConfirmation;
  return out;
}

Json ToJSON(const std::vector<uiapi::RuleCheck>& v) { return list(v); }
Json ToJSON(const std::vector<uiapi::RunningApp>& v) { return list(v); }
Json ToJSON(const std::vector<uiapi::InstalledApp>& v) { return list(v); }

}  // namespace brisel::ui
