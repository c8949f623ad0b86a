// The page's JSON records of the interface API's answers: the engine
// service, the pending change, the catalogue, the command line, the
// password, the partner, the pauses, focus and plans, and the protection
// layers. Times not in use go out as null.
#include <nlohmann/json.hpp>

#include "internal/uiapi/api.h"
#include "internal/uiapi/partners.h"
#include "internal/uiapi/password.h"
#include "internal/uiapi/pauses.h"
#include "internal/uiapi/protection.h"

namespace brisel::uiapi {

void to_json(Json& j, const PendingInfo& p) {
  j = Json{{"requestedAt", p.RequestedAt.RFC3339()},
           {"applyAfter", p.ApplyAfter.RFC3339()},
           {"reasons", p.Reasons},
           {"remaining", p.Remaining},
           {"due", p.Due}};
}

void to_json(Json& j, const ServiceInfo& s) {
  j = Json{{"name", s.Name},           {"state", s.State},     {"startType", s.StartType},
           {"installed", s.Installed}, {"running", s.Running}, {"pid", s.Pid}};
}

void to_json(Json& j, const Catalog& c) {
  Json groups = Json::array(), providers = Json::array();
  for (const auto& g : c.Groups) groups.push_back(lists::ToJSON(g));
  for (const auto& p : c.Providers) providers.push_back(providers::ToJSON(p));
  j = Json{{"groups", groups},           {"providers", providers},
           {"blockModes", c.BlockModes}, {"youtubeModes", c.YoutubeModes},
           {"transports", c.Transports}, {"attributions", c.Attributions}};
}

void to_json(Json& j, const AccountInfo& a) { j = Json{{"name", a.Name}, {"admin", a.Admin}}; }

void to_json(Json& j, const CommandLine& c) {
  Json everyday = Json::array();
  for (const auto& g : c.Everyday) {
    Json lines = Json::array();
    for (const auto& l : g.Commands) lines.push_back(Json{{"line", l.Line}, {"means", l.Means}});
    everyday.push_back(Json{{"title", g.Title}, {"commands", lines}});
  }
  j = Json{{"folder", c.Folder}, {"exe", c.Exe}, {"rule", c.Rule}, {"everyday", everyday}};
}

void to_json(Json& j, const API::Weakening& w) { j = Json{{"reasons", w.Reasons}, {"delay", w.Wait}}; }

void to_json(Json& j, const PasswordState& p) {
  j = Json{{"set", p.Set}, {"inForce", p.InForce}, {"minLength", p.MinLength}, {"clearWaits", p.ClearWaits}};
}

void to_json(Json& j, const PartnerState& p) {
  j = Json{{"set", p.Set},
           {"name", p.Name},
           {"added", p.Added},
           {"inForce", p.InForce},
           {"removeWaits", p.RemoveWaits},
           {"removeNowWaits", p.RemoveNowWaits},
           {"removingOn", p.RemovingOn}};
}

void to_json(Json& j, const PartnerSetup& s) { j = Json{{"secret", s.Secret}, {"typed", s.Typed}, {"qr", s.QR}}; }

void to_json(Json& j, const Layer& l) {
  j = Json{{"name", l.Name}, {"detail", l.Detail}, {"inPlace", l.InPlace}};
  if (!l.Go.empty()) j["go"] = l.Go;
}

void to_json(Json& j, const ProtectionInfo& p) {
  j = Json{{"layers", Json(p.Layers)}, {"unblockDelay", p.UnblockDelay}, {"elevated", p.Elevated}};
}

void to_json(Json& j, const PauseInfo& p) {
  j = Json{{"limited", p.Limited}, {"perDay", p.PerDay}, {"left", p.Left}, {"maxMinutes", p.MaxMinutes}};
}

static Json timeOrNull(Time t) { return t.IsZero() ? Json(nullptr) : Json(t.RFC3339()); }

void to_json(Json& j, const FocusPhaseInfo& p) {
  j = Json{{"kind", p.Kind}, {"round", p.Round}, {"from", timeOrNull(p.From)}, {"to", timeOrNull(p.To)}};
}

void to_json(Json& j, const FocusInfo& f) {
  j = Json{{"on", f.On},
           {"kind", f.Kind},
           {"round", f.Round},
           {"from", timeOrNull(f.From)},
           {"to", timeOrNull(f.To)},
           {"rounds", f.Rounds},
           {"ends", timeOrNull(f.Ends)},
           {"groups", f.Groups},
           {"plan", Json(f.Plan)}};
}

void to_json(Json& j, const PlanState& p) {
  j = Json{{"id", p.ID}, {"inForce", p.InForce}, {"blockingNow", p.BlockingNow}, {"nextChange", p.NextChange}};
}

}  // namespace brisel::uiapi
