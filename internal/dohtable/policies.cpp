// The policy table: which registry values each browser must hold for a set
// of lockdown switches. The Chromium-family browsers share one table of
// values with a few per-browser names; Firefox and the Windows proxy setting
// have their own keys.
#include <string>

#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/dohtable/dohtable.h"

namespace brisel::dohtable {
namespace {

Value text(std::string name, std::string want) {
  return Value{std::move(name), std::move(want), Kind::String};
}
Value dword(std::string name, int want) {
  return Value{std::move(name), std::to_string(want), Kind::DWord};
}

// One row of the Chromium-family table; empty overrides take the defaults.
struct Chromium {
  std::string_view name;
  std::string_view key;
  std::string_view incognito;            // private-mode value name
  std::string_view webrtc;               // WebRTC value name
  std::vector<Value> safeBrowsing;       // safe-browsing values
  std::vector<Value> extraIncognito;     // written after the private-mode value

  std::string incognitoValue() const {
    return incognito.empty() ? "IncognitoModeAvailability" : std::string(incognito);
  }
  std::string webRTCValue() const {
    return webrtc.empty() ? "WebRtcIPHandling" : std::string(webrtc);
  }
  std::vector<Value> safeBrowsingValues() const {
    if (!safeBrowsing.empty()) return safeBrowsing;
    return {dword("SafeBrowsingProtectionLevel", 1),
            dword("DisableSafeBrowsingProceedAnyway", 1), dword("DownloadRestrictions", 4)};
  }
};

const std::vector<Chromium>& chromiumTable() {
  static const std::vector<Chromium> table = {
      {"Google Chrome", "SOFTWARE\\Policies\\Google\\Chrome", "", "", {}, {}},
      {"Microsoft Edge", "SOFTWARE\\Policies\\Microsoft\\Edge", "InPrivateModeAvailability",
       "WebRtcLocalhostIpHandling", {dword("DownloadRestrictions", 4)}, {}},
      {"Chromium", "SOFTWARE\\Policies\\Chromium", "", "", {}, {}},
      {"Brave", "SOFTWARE\\Policies\\BraveSoftware\\Brave", "", "", {}, {dword("TorDisabled", 1)}},
      {"Vivaldi", "SOFTWARE\\Policies\\Vivaldi", "", "", {}, {}},
  };
  return table;
}

std::vector<Value> chromiumValues(const Chromium& row, const Options& o) {
  std::vector<Value> v;
  if (o.DoH) {
    v.push_back(text("DnsOverHttpsMode", "off"));
    v.push_back(dword("BuiltInDnsClientEnabled", 0));
  }
  if (o.Incognito) {
    v.push_back(dword(row.incognitoValue(), 1));
    v.insert(v.end(), row.extraIncognito.begin(), row.extraIncognito.end());
  }
  if (o.Proxy) v.push_back(text("ProxySettings", R"({"ProxyMode":"system"})"));
  if (o.QUIC) v.push_back(dword("QuicAllowed", 0));
  if (o.WebRTC) v.push_back(text(row.webRTCValue(), "default_public_interface_only"));
  if (o.Notifications) v.push_back(dword("DefaultNotificationsSetting", 2));
  if (o.SafeBrowsing) {
    for (Value& s : row.safeBrowsingValues()) v.push_back(std::move(s));
  }
  return v;
}

std::vector<std::string> prefixed(const std::vector<std::string>& sites, std::string_view p) {
  std::vector<std::string> out;
  out.reserve(sites.size());
  for (const std::string& s : sites) out.push_back(std::string(p) + s);
  return out;
}

void addChromium(const Options& o, const std::vector<std::string>& sites,
                 std::vector<Browser>* out) {
  for (const Chromium& row : chromiumTable()) {
    const std::string name(row.name);
    const std::string key(row.key);
    if (auto v = chromiumValues(row, o); !v.empty()) out->push_back({name, key, std::move(v), ""});
    if (o.Notifications && !sites.empty()) {
      out->push_back({name + " notification sites", key + "\\NotificationsAllowedForUrls",
                      numbered(prefixed(sites, "[*.]")), ""});
    }
    if (o.ProxyExtensions) {
      out->push_back({name + " extension permissions",
                      key + "\\ExtensionSettings\\*\\blocked_permissions",
                      {text("1", "proxy")},
                      "blocks extensions that ask for the proxy permission, which is what VPN "
                      "and proxy extensions need"});
    }
  }
}

Browser firefoxPreferences(const Options& o) {
  Browser b{"Mozilla Firefox preferences", "SOFTWARE\\Policies\\Mozilla\\Firefox\\Preferences",
            {}, ""};
  std::vector<std::string> notes;
  if (o.QUIC) {
    b.Values.push_back(dword("network.http.http3.enable", 0));
    notes.push_back("stops Firefox attempting HTTP/3, which the content filter cannot see inside");
  }
  if (o.WebRTC) {
    b.Values.push_back(dword("media.peerconnection.ice.default_address_only", 1));
    b.Values.push_back(dword("media.peerconnection.ice.no_host", 1));
    notes.push_back("keeps WebRTC to the default interface and off the private addresses");
  }
  if (o.SafeBrowsing) {
    b.Values.push_back(dword("browser.safebrowsing.malware.enabled", 1));
    b.Values.push_back(dword("browser.safebrowsing.phishing.enabled", 1));
    b.Values.push_back(dword("browser.safebrowsing.downloads.enabled", 1));
    notes.push_back("holds the protection against dangerous sites and downloads on");
  }
  b.Note = JoinStrings(notes, "; ");
  return b;
}

void addFirefox(const Options& o, const std::vector<std::string>& sites,
                std::vector<Browser>* out) {
  const std::string ff = "SOFTWARE\\Policies\\Mozilla\\Firefox";
  if (o.DoH) {
    out->push_back({"Mozilla Firefox", ff + "\\DNSOverHTTPS",
                    {dword("Enabled", 0), dword("Locked", 1)},
                    "Locked=1 also prevents re-enabling DoH in Firefox settings"});
  }
  if (o.Incognito) {
    out->push_back({"Mozilla Firefox private browsing", ff, {dword("DisablePrivateBrowsing", 1)}, ""});
  }
  if (o.Notifications) {
    out->push_back({"Mozilla Firefox notifications", ff + "\\Permissions\\Notifications",
                    {dword("BlockNewRequests", 1), dword("Locked", 1)},
                    "sites cannot ask to show notifications; sites allowed before keep the "
                    "permission"});
    if (!sites.empty()) {
      out->push_back({"Mozilla Firefox notification sites",
                      ff + "\\Permissions\\Notifications\\Allow",
                      numbered(prefixed(sites, "https://")), ""});
    }
  }
  if (o.SafeBrowsing) {
    out->push_back({"Mozilla Firefox dangerous-site warnings", ff + "\\DisableSecurityBypass",
                    {dword("SafeBrowsing", 1)}, ""});
  }
  if (o.Proxy) {
    out->push_back({"Mozilla Firefox proxy", ff + "\\Proxy",
                    {text("Mode", "system"), dword("Locked", 1)}, ""});
    out->push_back({"Windows proxy (per-machine)",
                    "SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                    {dword("ProxySettingsPerUser", 0)},
                    "forces the Windows proxy settings machine-wide, so a standard account "
                    "cannot change them and route around Brisel"});
  }
  if (o.QUIC || o.WebRTC || o.SafeBrowsing) out->push_back(firefoxPreferences(o));
}

}  // namespace

bool Options::Same(const Options& o) const {
  return DoH == o.DoH && Incognito == o.Incognito && Proxy == o.Proxy &&
         ProxyExtensions == o.ProxyExtensions && QUIC == o.QUIC && WebRTC == o.WebRTC &&
         Notifications == o.Notifications && SafeBrowsing == o.SafeBrowsing &&
         NotificationSites == o.NotificationSites;
}

bool Options::Any() const {
  return DoH || Incognito || Proxy || ProxyExtensions || QUIC || WebRTC || Notifications ||
         SafeBrowsing;
}

std::vector<std::string> notificationSites(const std::vector<std::string>& sites) {
  static const RE2 host(
      R"(^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$)");
  std::vector<std::string> out;
  for (const std::string& entry : sites) {
    std::string s = ToLower(TrimSpace(entry));
    if (s.size() > 3 && HasPrefix(s, "www.")) s.erase(0, 4);
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (!RE2::FullMatch(s, host)) continue;
    if (std::find(out.begin(), out.end(), s) != out.end()) continue;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Value> numbered(const std::vector<std::string>& entries) {
  std::vector<Value> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out.push_back(text(std::to_string(i + 1), entries[i]));
  }
  return out;
}

std::vector<Browser> Policies(const Options& o) {
  const std::vector<std::string> sites =
      o.Notifications ? notificationSites(o.NotificationSites) : std::vector<std::string>{};
  std::vector<Browser> out;
  addChromium(o, sites, &out);
  addFirefox(o, sites, &out);
  return out;
}

const std::vector<Browser>& DoHOnly() {
  static const std::vector<Browser> set = Policies(Options{.DoH = true});
  return set;
}

std::vector<Browser> Full() {
  return Policies(Options{.DoH = true,
                          .Incognito = true,
                          .Proxy = true,
                          .ProxyExtensions = true,
                          .QUIC = true,
                          .WebRTC = true,
                          .Notifications = true,
                          .SafeBrowsing = true});
}

const std::vector<Browser>& Retired() {
  static const std::vector<Browser> table = {
      {"Microsoft Edge (retired)", "SOFTWARE\\Policies\\Microsoft\\Edge",
       {dword("IncognitoModeAvailability", 1)}, ""},
  };
  return table;
}

}  // namespace brisel::dohtable
