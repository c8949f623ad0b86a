// Inspect: what each browser's policy holds for each catalogue extension,
// and whether something else removed what this program wrote.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/extguard/manager.h"
#include "internal/extguard/policyreg.h"

namespace brisel::extguard {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

BrowserState readFirefox(BrowserState st, const std::string& install_url) {
  auto settings = getValue(st.Key, "ExtensionSettings");
  if (!settings) {
    st.Detail = "could not be read: " + settings.error().Message();
    return st;
  }
  st.Installs = extrules::firefoxSettingsHas(settings->value_or(""), st.StoreID);
  auto locked = readList(st.Key + "\\Extensions\\Locked");
  if (!locked) {
    st.Detail = "could not be read: " + locked.error().Message();
    return st;
  }
  st.Locked = findEntry(*locked, st.StoreID).has_value();
  st.Enforced = st.Installs || st.Locked;
  st.Whole = st.Locked && (st.Installs || install_url.empty());
  if (st.Installs) st.Detail = "installed and locked by policy";
  else if (st.Locked && install_url.empty()) st.Detail = "locked, but Firefox needs an .xpi URL to install it";
  else if (st.Locked) st.Detail = "locked; not yet set to install";
  return st;
}

BrowserState readChromium(BrowserState st) {
  auto list = readList(st.Key + "\\ExtensionInstallForcelist");
  if (!list) {
    st.Detail = "could not be read: " + list.error().Message();
    return st;
  }
  const bool listed = findEntry(*list, st.StoreID + ";" + std::string(extrules::UpdateURL(st.Family))).has_value();
  auto mode = getValue(st.Key + "\\ExtensionSettings\\" + st.StoreID, "installation_mode");
  if (!mode) {
    st.Detail = "could not be read: " + mode.error().Message();
    return st;
  }
  const bool forced = *mode == "force_installed";
  st.Installs = st.Locked = st.Enforced = listed || forced;
  st.Whole = listed && forced;
  if (listed && forced) st.Detail = "force-installed by policy";
  else if (forced) st.Detail = "force-installed by policy; the forcelist entry is missing";
  else if (listed) st.Detail = "force-installed by policy; the per-extension entry is missing";
  return st;
}

BrowserState readBrowser(const extrules::BrowserKey& b, const extrules::Extension& e, const std::string& install_url) {
  BrowserState st{b.Name, b.Family, b.Key, extrules::StoreID(e, b.Family)};
  if (st.StoreID.empty()) {
    st.Detail = "not published for this browser";
    return st;
  }
  return b.Family == extrules::kFirefox ? readFirefox(std::move(st), install_url) : readChromium(std::move(st));
}

// "7 Mar 14:05" in the zone the record was written in (the local one).
std::string dayAndTime(Time t) {
  const CivilTime c = t.LocalCivil();
  return fmt::format("{} {} {:02}:{:02}", c.day, kMonths[(c.month + 11) % 12], c.hour, c.minute);
}

}  // namespace

std::string shortFor(Duration age) {
  if (age < Duration(std::chrono::seconds(1))) return "under a second";
  return age.Truncate(std::chrono::seconds(1)).String();
}

std::vector<State> Manager::Inspect(const std::vector<extrules::Rule>& rules) const {
  auto resolved = extrules::Resolve(rules);
  const std::vector<extrules::Wanted> wanted = resolved ? *resolved : std::vector<extrules::Wanted>{};
  auto loaded = LoadSnapshot(snapshot_path_);
  const Snapshot snap = loaded ? *loaded : Snapshot{};
  const Time at = now();
  std::vector<State> out;
  for (const extrules::Extension& e : extrules::Catalogue()) {
    State s{e, e.InstallURL};
    for (const extrules::Wanted& w : wanted) {
      if (w.Extension.ID == e.ID) s.Wanted = true, s.InstallURL = w.InstallURL;
    }
    for (const extrules::BrowserKey& b : extrules::Browsers()) {
      BrowserState bs = readBrowser(b, e, s.InstallURL);
      if (!bs.Enforced && snap.enforcing(b, bs.StoreID)) {
        bs.Removed = true;
        const Duration age = at - snap.AppliedAt;
        if (age < watch_every_ * 2) {
          bs.Contested = true;
          bs.Detail = "Brisel applied this " + shortFor(age) +
                      " ago and it is already gone — another program on this machine is removing it";
        } else {
          bs.Detail = "applied by Brisel on " + dayAndTime(snap.AppliedAt) + " and removed since";
        }
      }
      if (bs.Enforced) ++s.Enforced, s.Holding.push_back(b.Name);
      if (bs.Contested) ++s.Contested;
      s.Browsers.push_back(std::move(bs));
    }
    out.push_back(std::move(s));
  }
  return out;
}

Json ToJSON(const State& s) {
  Json browsers = Json::array();
  for (const BrowserState& b : s.Browsers) {
    Json j{{"browser", b.Browser}, {"family", b.Family}, {"key", b.Key}};
    if (!b.StoreID.empty()) j["storeId"] = b.StoreID;
    j["installs"] = b.Installs;
    j["locked"] = b.Locked;
    j["enforced"] = b.Enforced;
    if (b.Removed) j["removed"] = true;
    if (b.Contested) j["contested"] = true;
    if (!b.Detail.empty()) j["detail"] = b.Detail;
    browsers.push_back(std::move(j));
  }
  Json j{{"extension", ToJSON(s.Extension)}};
  if (!s.InstallURL.empty()) j["installUrl"] = s.InstallURL;
  j["wanted"] = s.Wanted;
  j["browsers"] = browsers;
  j["enforced"] = s.Enforced;
  if (s.Contested > 0) j["contested"] = s.Contested;
  if (!s.Holding.empty()) j["holding"] = s.Holding;
  return j;
}

}  // namespace brisel::extguard
