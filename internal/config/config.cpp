#include "internal/config/config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/config/listed.h"
#include "internal/lists/lists.h"
#include "internal/lookalike/lookalike.h"
#include "internal/remoteaccess/remoteaccess.h"

namespace brisel::config {
namespace {

constexpr Duration kRefreshDefault = Hour * 8;
constexpr Duration kUsageKeepDefault = Hour * 8784;  // 366 days
constexpr Duration kExtensionWatchDefault = Second * 30;
constexpr Duration kBrowserSweepDefault = Second * 5;
constexpr int64_t kNewSiteDaysDefault = 30;
constexpr int64_t kCustomListBase = 2000;

// Parses an IPv4 or IPv6 address (an IPv6 zone is dropped) into p.
bool parseAddr(std::string_view text, IPPrefix* p) {
  std::string s(text);
  if (inet_pton(AF_INET, s.c_str(), p->addr) == 1) {
    p->v6 = false;
    return true;
  }
  if (auto pct = s.find('%'); pct != std::string::npos) {
    if (pct + 1 == s.size()) return false;  // an empty zone
    s.resize(pct);
  }
  if (inet_pton(AF_INET6, s.c_str(), p->addr) == 1) {
    p->v6 = true;
    return true;
  }
  return false;
}

// Parses "address/bits" (no zone), masked to its network address.
bool parseRange(std::string_view text, IPPrefix* p) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view addr = text.substr(0, slash);
  std::string_view bits = text.substr(slash + 1);
  if (addr.find('%') != std::string_view::npos) return false;
  // A prefix length is written without leading zeros ("/08" is no range).
  if (bits.size() > 1 && bits[0] == '0') return false;
  if (!parseAddr(addr, p)) return false;
  // Unsigned, so "-0" is no length either.
  const auto length = ParseInt<uint8_t>(bits, 0, p->v6 ? 128 : 32);
  if (!length) return false;
  const int n = *length;
  p->bits = n;
  const int len = p->v6 ? 16 : 4;
  for (int i = 0; i < len; ++i) {
    const int keep = std::clamp(n - i * 8, 0, 8);
    p->addr[i] &= static_cast<uint8_t>(0xFF00 >> keep);
  }
  return true;
}

}  // namespace

std::string IPPrefix::String() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, addr, buf, sizeof buf);
  return fmt::format("{}/{}", buf, bits);
}

// --- Filtering -------------------------------------------------------------

std::pair<Duration, bool> Filtering::RefreshEvery() const {
  if (RefreshInterval < Duration()) return {Duration(), false};
  if (RefreshInterval.IsZero()) return {kRefreshDefault, true};
  return {RefreshInterval, true};
}

std::vector<std::string> Filtering::AllowedAt(Time now) const {
  std::vector<std::string> out;
  for (const TimedAllow& a : AllowFor) {
    if (a.Until.After(now) && !ListHolds(out, a.Site)) out.push_back(a.Site);
  }
  return out;
}

std::vector<std::string> Filtering::AllowNow(Time now) const {
  std::vector<std::string> out(Allow.begin(), Allow.end());
  for (std::string& site : AllowedAt(now)) {
    if (!ListHolds(out, site)) out.push_back(std::move(site));
  }
  return out;
}

bool Filtering::Paused(Time now) const { return !PauseUntil.IsZero() && now.Before(PauseUntil); }

Duration Filtering::PauseRemaining(Time now) const {
  if (!Paused(now)) return Duration();
  return PauseUntil.Sub(now).Round(Second);
}

// --- small accessors -----------------------------------------------------------

Duration Usage::KeepFor() const { return Keep > Duration() ? Keep : kUsageKeepDefault; }

dohtable::Options Browsers::Policy() const {
  dohtable::Options o;
  o.DoH = LockDoH;
  o.Incognito = BlockIncognito;
  o.Proxy = LockProxy;
  o.ProxyExtensions = BlockProxyExtensions;
  o.QUIC = false;
  o.WebRTC = ProtectWebRTC;
  o.Notifications = BlockNotifications;
  o.NotificationSites = NotificationSites;
  o.SafeBrowsing = SafeBrowsing;
  return o;
}

Result<std::vector<IPPrefix>> Egress::Prefixes() const {
  std::vector<IPPrefix> out;
  for (const std::string& entry : Allow) {
    const std::string_view s = TrimSpace(entry);
    if (s.empty()) continue;
    IPPrefix p;
    if (parseRange(s, &p)) {
      out.push_back(p);
      continue;
    }
    p = IPPrefix{};
    if (parseAddr(s, &p)) {
      p.bits = p.v6 ? 128 : 32;
      out.push_back(p);
      continue;
    }
    return Fail(Errorf("egress.allow entry {} is neither an address nor a range like 10.0.0.0/8",
                       Quote(s)));
  }
  return out;
}

Duration BrowserExtensions::Every() const {
  return WatchInterval > Duration() ? WatchInterval : kExtensionWatchDefault;
}

bool BrowserExtensions::Wants(std::string_view id) const {
  return std::any_of(Rules.begin(), Rules.end(), [&](const extrules::Rule& r) { return r.ID == id; });
}

Duration BrowserLock::Every() const {
  return SweepInterval > Duration() ? SweepInterval : kBrowserSweepDefault;
}

bool WebFilter::Same(const WebFilter& o) const {
  // Vectors compare element by element, so an absent list equals [].
  return FilterYouTube == o.FilterYouTube && Enabled == o.Enabled && Addr == o.Addr &&
         BlockQUIC == o.BlockQUIC && StripTrackingParams == o.StripTrackingParams &&
         Noise == o.Noise && NoiseExcept == o.NoiseExcept;
}

Status PauseLimits::Validate() const {
  if (PerDay < 0 || PerDay > 24) {
    return Fail(Errorf("pauses a day must be between 0 (no limit) and {}, not {}", 24, PerDay));
  }
  if (MaxMinutes < 0 || MaxMinutes > 1440) {
    return Fail(Errorf("the longest pause must be between 0 (no limit) and {} minutes, not {}",
                       1440, MaxMinutes));
  }
  return Ok();
}

std::vector<std::string> RemoteAccess::Domains() const {
  std::vector<std::string> out;
  if (!Block) return out;
  for (const remoteaccess::Tool& t : remoteaccess::Tools()) {
    if (ListHolds(Allow, t.ID)) continue;
    out.insert(out.end(), t.Domains.begin(), t.Domains.end());
  }
  return out;
}

Duration FakeSite::NewSiteAge() const {
  if (!WarnNewSites) return Duration();
  const int64_t days = NewSiteDays == 0 ? kNewSiteDaysDefault : NewSiteDays;
  return Hour * (24 * days);
}

std::shared_ptr<const lookalike::Matcher> FakeSite::Lookalikes() const {
  if (!BlockLookalikes) return nullptr;
  return lookalike::New(Sites);
}

std::shared_ptr<const lookalike::Matcher> FakeSite::Logins() const {
  if (!WarnLogins) return nullptr;
  return lookalike::New(Sites);
}

// --- Config ----------------------------------------------------------------------

dohtable::Options Config::BrowserPolicy() const {
  dohtable::Options o = Browsers.Policy();
  o.QUIC = WebFilter.Enabled && WebFilter.BlockQUIC;
  return o;
}

std::vector<lists::Source> Config::Sources() const {
  std::vector<lists::Source> out;
  out.reserve(Filtering.CustomLists.size());
  for (size_t i = 0; i < Filtering.CustomLists.size(); ++i) {
    const CustomList& cl = Filtering.CustomLists[i];
    const int64_t id = kCustomListBase + static_cast<int64_t>(i);
    lists::Source s;
    s.ID = fmt::format("custom-{}", id);
    s.ListID = id;
    s.Name = cl.Name.empty() ? cl.Source : cl.Name;
    s.GroupID = "custom";
    if (HasPrefix(cl.Source, "http://") || HasPrefix(cl.Source, "https://")) {
      s.URL = cl.Source;
    } else {
      s.LocalPath = cl.Source;
    }
    s.Format = cl.Format;
    s.License.Name = "User supplied";
    s.License.Commercial = true;
    s.License.Attribution = false;
    s.License.MayEmbed = false;
    s.License.Read = "2026-09-10";
    out.push_back(std::move(s));
  }
  return out;
}

std::string_view BlockModeAlias(std::string_view mode) {
  if (ToLower(mode) == "redirect") return "nxdomain";
  return {};
}

Config Default() {
  Config c;
  c.Version = 1;
  c.Upstream.Provider = "cloudflare";
  c.Upstream.Transport = "doh";
  c.Upstream.Timeout = Second * 5;
  c.Listener.Address = "127.0.0.1";
  c.Listener.Port = 53;
  c.Listener.CacheSizeBytes = 4194304;
  c.Filtering.Enabled = true;
  c.Filtering.BlockMode = "nxdomain";
  c.Filtering.DoHGuard = true;
  c.SafeSearch.YouTube = "off";
  c.Statistics.Enabled = true;
  c.Statistics.QueryLog = true;
  c.Statistics.Retention = Hour * 168;
  c.Statistics.MaxRows = 1000000;
  c.Usage.Sites = true;
  c.Usage.IdleAfter = Minute * 3;
  c.SystemDNS.WatchInterval = Second * 5;
  c.SystemDNS.HealthInterval = Second * 15;
  c.Hosts.Watch = true;
  c.Notify.Enabled = true;
  c.Egress.BlockDoT = true;
  c.Egress.BlockKnownDoH = true;
  c.Apps.Enabled = true;
  c.Paths.Enabled = true;
  c.Limits.Enabled = true;
  c.Extensions.Enabled = true;
  c.PageFilter.Enabled = true;
  c.WebFilter.BlockQUIC = true;
  c.WebFilter.StripTrackingParams = true;

  // The default groups come from the catalogue on every call.
  std::vector<std::string> groups;
  for (const lists::Group& g : lists::Groups()) {
    if (g.DefaultOn) groups.push_back(g.ID);
  }
  c.Filtering.Groups = std::move(groups);
  c.Filtering.Block = NullableList<std::string>::Empty();
  c.Filtering.Allow = NullableList<std::string>::Empty();
  c.Schedules = NullableList<ScheduleEntry>::Empty();
  return c;
}

}  // namespace brisel::config
