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

Json ToJSON(const uiapi::PasswordState& p) {
  return Json{{"set", p.Set}, {"inForce", p.InForce}, {"minLength", p.MinLength}, {"clearWaits", p.ClearWaits}};
}

Json ToJSON(const uiapi::PartnerState& p) {
  return Json{{"set", p.Set},
              {"name", p.Name},
              {"added", p.Added},
              {"inForce", p.InForce},
              {"removeWaits", p.RemoveWaits},
              {"removeNowWaits", p.RemoveNowWaits},
              {"removingOn", p.RemovingOn}};
}

Json ToJSON(const uiapi::PartnerSetup& s) { return Json{{"secret", s.Secret}, {"typed", s.Typed}, {"qr", s.QR}}; }

Json ToJSON(const uiapi::ProtectionInfo& p) {
  Json layers = Json::array();
  for (const auto& l : p.Layers) {
    Json j{{"name", l.Name}, {"detail", l.Detail}, {"inPlace", l.InPlace}};
    if (!l.Go.empty()) j["go"] = l.Go;
    layers.push_back(std::move(j));
  }
  return Json{{"layers", layers}, {"unblockDelay", p.UnblockDelay}, {"elevated", p.Elevated}};
}

Json ToJSON(const uiapi::PauseInfo& p) {
  return Json{{"limited", p.Limited}, {"perDay", p.PerDay}, {"left", p.Left}, {"maxMinutes", p.MaxMinutes}};
}

// The zero time of a field that is not in use goes out as null.
static Json timeJSON(Time t) { return t.IsZero() ? Json(nullptr) : Json(t.RFC3339()); }

Json ToJSON(const uiapi::FocusInfo& f) {
  Json plan = Json::array();
  for (const auto& p : f.Plan) {
    plan.push_back(Json{{"kind", p.Kind}, {"round", p.Round}, {"from", timeJSON(p.From)}, {"to", timeJSON(p.To)}});
  }
  return Json{{"on", f.On},         {"kind", f.Kind},   {"round", f.Round},   {"from", timeJSON(f.From)},
              {"to", timeJSON(f.To)}, {"rounds", f.Rounds}, {"ends", timeJSON(f.Ends)}, {"groups", f.Groups},
              {"plan", plan}};
}

Json ToJSON(const uiapi::PlanState& p) {
  return Json{{"id", p.ID}, {"inForce", p.InForce}, {"blockingNow", p.BlockingNow}, {"nextChange", p.NextChange}};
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
  Json plans = Json::array();
  for (const auto& p : d.Plans) plans.push_back(ToJSON(p));
  Json out{{"allTime", ToJSON(d.AllTime)},
           {"window", ToJSON(d.Window)},
           {"windowFrom", d.WindowFrom.RFC3339()},
           {"prior", ToJSON(d.Prior)},
           {"topBlocked", ToJSON(d.TopBlocked)},
           {"byList", ToJSON(d.ByList)},
           {"activity", ToJSON(d.Activity)},
           {"service", ToJSON(d.Service)},
           {"pending", d.Pending ? ToJSON(*d.Pending) : Json(nullptr)},
           {"settings", config::ToJSON(d.Settings)},
           {"groups", groups},
           {"safeSearch", d.SafeSearch},
           {"warnings", d.Warnings},
           {"protection", ToJSON(d.Protection)},
           {"pauses", ToJSON(d.Pauses)},
           {"focus", ToJSON(d.Focus)},
           {"plans", plans},
           {"account", Json{{"name", d.Account.Name}, {"admin", d.Account.Admin}}}};
  if (!d.AllowAlso.empty()) out["allowAlso"] = d.AllowAlso;
  if (d.Unfiltered) out["unfiltered"] = true;
  return out;
}

}  // namespace brisel::ui
