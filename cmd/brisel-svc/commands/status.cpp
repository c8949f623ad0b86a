#include "cmd/brisel-svc/commands/status.h"

#include "cmd/brisel-svc/commands/edit.h"
#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/file.h"
#include "internal/base/html_json.h"
#include "internal/base/text.h"
#include "internal/config/enforced.h"
#include "internal/config/hardmoment.h"
#include "internal/config/pending.h"
#include "internal/config/plans.h"
#include "internal/config/windows.h"
#include "internal/winsvc/control.h"
#include "internal/winsvc/wrapper.h"

namespace brisel::svc {
namespace {

constexpr const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string dayTime(Time t) {
  CivilTime c = t.LocalCivil();
  return fmt::format("{} {:02d}:{:02d}", kShortDays[c.weekday], c.hour, c.minute);
}

std::string serviceState() {
  winsvc::ServiceStatus s;
  if (!winsvc::QueryNamed(winsvc::kServiceName, &s) || !s.Installed) return "not installed";
  return s.State;
}

Json planJSON(const config::Plan& stored, const config::Config& in_force, Time now) {
  const config::Plan* p = &stored;
  for (const config::Plan& q : in_force.Plans) {
    if (q.ID == stored.ID) p = &q;
  }
  Json j = Json::object();
  j["id"] = stored.ID;
  j["name"] = stored.Name;
  j["on"] = stored.On;
  j["running"] = p->On;
  j["blocking_now"] = p->BlockingAt(now);
  j["when"] = stored.When;
  if (!stored.Windows.empty()) j["windows"] = config::ToJSON(stored.Windows);
  if (!stored.Groups.empty()) j["groups"] = stored.Groups;
  if (!stored.Sites.empty()) j["sites"] = stored.Sites;
  if (!stored.Apps.empty()) j["apps"] = stored.Apps;
  return j;
}

std::string pendingText(const std::string& settings_path) {
  auto p = config::LoadPending(config::PendingPath(settings_path));
  if (p) return fmt::format("a change that takes protection away lands {}", dayTime(p->ApplyAfter));
  if (Is(p.error(), config::ErrNoPending)) return "";
  return "a waiting change could not be read";
}

}  // namespace

Json statusOf(const std::string& settings_path, Time now, const config::Config& stored,
              const config::Config& in_force) {
  Json s = Json::object();
  s["service"] = serviceState();
  const config::Filtering& f = in_force.Filtering;
  if (!f.Enabled) {
    s["filtering"] = "off";
  } else if (f.Paused(now)) {
    CivilTime e = f.PauseUntil.LocalCivil();
    s["filtering"] = fmt::format("paused until {:02d}:{:02d}{}", e.hour, e.minute, laterDay(f.PauseUntil, now));
  } else {
    s["filtering"] = "on";
  }
  if (f.Enabled && f.Paused(now)) s["paused_until"] = TimeToJSON(f.PauseUntil);
  const config::Protection& p = in_force.Protection;
  s["password"] = !p.PasswordHash.empty();
  if (std::string name(TrimSpace(p.Partner.Name)); p.Partner.Set() && !name.empty()) s["partner"] = name;
  s["unblock_delay"] = p.UnblockDelay == Duration(0) ? std::string("none") : p.UnblockDelay.String();
  s["uninstall_protection"] = p.LockService;
  if (config::HardMomentOn(stored.Protection, now)) s["hard_moment_until"] = TimeToJSON(stored.Protection.HardMomentUntil);
  s["focus"] = focusWords(now, stored).first;
  s["categories"] = f.Groups.Absent() ? Json(nullptr) : Json(std::vector<std::string>(f.Groups));
  s["plans"] = Json::array();
  for (const config::Plan& plan : stored.Plans) s["plans"].push_back(planJSON(plan, in_force, now));
  config::PauseLog log = config::ReadPauseLog(DirName(settings_path)).value_or(config::PauseLog{});
  s["pauses_left_today"] = config::Left(p.Pauses, log, now);
  if (std::string w = pendingText(settings_path); !w.empty()) s["pending"] = w;
  return s;
}

std::string statusText(const Json& s, Time now) {
  CivilTime n = now.LocalCivil();
  std::string out = fmt::format("Brisel, {} {} {} {:02d}:{:02d}\n\n", kShortDays[n.weekday], n.day,
                                kShortMonths[n.month - 1], n.hour, n.minute);
  auto line = [&](std::string_view label, std::string_view value) { out += fmt::format("{:<13} {}\n", label, value); };
  line("Service", s["service"].get<std::string>());
  line("Filtering", s["filtering"].get<std::string>());
  std::vector<std::string> prot;
  prot.push_back(s.contains("partner") ? "partner " + s["partner"].get<std::string>()
                                       : (s["password"].get<bool>() ? "password set" : "no password"));
  prot.push_back("delay " + s["unblock_delay"].get<std::string>());
  if (s["uninstall_protection"].get<bool>()) prot.push_back("uninstall protection on");
  line("Protection", JoinStrings(prot, " · "));
  if (s.contains("hard_moment_until")) {
    line("Hard moment", "on until " + dayTime(TimeFromJSON(s["hard_moment_until"]).value_or(Time())));
  }
  line("Focus", s["focus"].get<std::string>());
  std::vector<std::string> ids;
  if (s["categories"].is_array()) ids = s["categories"].get<std::vector<std::string>>();
  line("Categories", groupNames(ids));
  std::vector<std::string> on;
  for (const Json& p : s["plans"]) {
    if (p["on"].get<bool>()) on.push_back(p["name"].get<std::string>() + (p["blocking_now"].get<bool>() ? " (blocking)" : ""));
  }
  line("Plans", s["plans"].empty() ? "none" : on.empty() ? "none on" : JoinStrings(on, ", "));
  if (int64_t left = s["pauses_left_today"].get<int64_t>(); left >= 0) line("Pauses", fmt::format("{} left today", left));
  if (s.contains("pending")) line("Waiting", s["pending"].get<std::string>());
  return out;
}

Status runStatus(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  Time now = Time::Now();
  Json s = statusOf(loaded->Path, now, loaded->Cfg, config::Enforced(loaded->Cfg, now));
  if (o.json) {
    writeOut(HTMLSafeJSON(s));
    return Ok();
  }
  writeOut(statusText(s, now));
  return Ok();
}

}  // namespace brisel::svc
