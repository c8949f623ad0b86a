#include "internal/uiapi/dashboard.h"

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/config/allowalso.h"
#include "internal/config/enforced.h"
#include "internal/netcfg/loopback.h"
#include "internal/providers/providers.h"

namespace brisel::uiapi {
namespace {

// The warning for the configured provider, empty unless it is retired.
std::string retiredProvider(const config::Config& c) {
  auto p = providers::ByID(c.Upstream.Provider);
  if (!p) return "";
  auto next = p->Successor.empty() ? Result<providers::Provider>(Fail(Errorf("none"))) : providers::ByID(p->Successor);
  return retiredWarning(*p, next ? &*next : nullptr);
}

// Whether the settings ask for the takeover that no adapter follows; a
// failed question counts as no.
bool unfiltered(const config::Config& c) {
  if (!c.SystemDNS.Apply) return false;
  auto pointed = netcfg::PointedAtLoopback();
  return pointed && !*pointed;
}

void addStats(Dashboard* d, StatsView v) {
  d->AllTime = v.AllTime;
  d->Window = v.Window;
  d->Prior = v.Prior;
  d->NotRecorded = v.NotRecorded;
  d->TopBlocked = std::move(v.TopBlocked);
  d->ByList = std::move(v.ByList);
  d->Activity = std::move(v.Activity);
  for (auto& w : v.Warnings) d->Warnings.push_back(std::move(w));
}

}  // namespace

std::string retiredWarning(const providers::Provider& p, const providers::Provider* successor) {
  if (!p.Retired) return "";
  std::string w = fmt::format("the upstream resolver {} is retired: {}", p.Name, p.Note);
  if (successor != nullptr) w += fmt::format(" Pick {} on the Settings screen.", successor->Name);
  return w;
}

std::string safeSearchWords(const config::SafeSearch& s) {
  if (!s.Enabled) return "off";
  if (s.YouTube.empty() || s.YouTube == "off") return "search engines only";
  return "search engines, YouTube " + s.YouTube;
}

Dashboard GetDashboard(const API& api, const Context& ctx, Duration window) {
  Dashboard d;
  if (auto s = api.Settings()) {
    d.Settings = std::move(*s);
  } else {
    d.Warnings.push_back(fmt::format("settings file could not be read: {}", s.error().Message()));
    d.Settings = config::Default();
  }
  const Time now = api.now();
  d.Focus = Focus(now, d.Settings);
  d.Pauses = api.Pauses(d.Settings, now);
  d.Plans = api.planStates(d.Settings, now);
  d.Account = thisAccount();
  if (auto also = config::ReadAllowAlso(DirName(api.SettingsPath()))) d.AllowAlso = std::move(*also);
  d.WindowFrom = now - window;
  d.Service = API::GetService();
  d.Protection = GetProtection(api, d.Settings);
  d.Pending = api.GetPending();
  // What is in force: a hard moment blocks the groups plans and schedules
  // name all the time, whatever their windows say.
  d.Groups = groupStates(config::Enforced(d.Settings, now), now);
  d.SafeSearch = safeSearchWords(d.Settings.SafeSearch);
  if (unfiltered(d.Settings)) {
    d.Unfiltered = true;
    d.Warnings.push_back(
        "settings ask Brisel to be this machine's resolver, but the network adapters are not pointed at it, so "
        "nothing is being filtered. The failsafe hands DNS back when the resolver stops answering; restarting the "
        "service makes it try again.");
  }
  if (std::string w = retiredProvider(d.Settings); !w.empty()) d.Warnings.push_back(std::move(w));
  addStats(&d, readStats(api, ctx, d.Settings, window));
  return d;
}

}  // namespace brisel::uiapi
