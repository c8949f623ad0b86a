// The host-name tables: Firefox's DoH canary and the public DNS-over-HTTPS
// endpoints that browsers (or people) may point at instead of the system's
// resolver. Blocking their names keeps a browser that ignores the policy
// from reaching its own encrypted resolver.
#include <algorithm>
#include <array>
#include <set>

#include "internal/base/text.h"
#include "internal/dohtable/dohtable.h"

namespace brisel::dohtable {
namespace {

// Firefox looks this name up; an NXDOMAIN answer turns its own DoH off.
constexpr std::array<std::string_view, 2> kCanaryNames = {
    "use-application-dns.net",
    "use-application-dns.net.",
};

constexpr std::array<std::string_view, 60> kResolverHosts = {
    // Google
    "dns.google", "dns.google.com", "dns64.dns.google",
    // Cloudflare, with the browser-specific, malware and family endpoints
    "cloudflare-dns.com", "mozilla.cloudflare-dns.com", "chrome.cloudflare-dns.com",
    "security.cloudflare-dns.com", "family.cloudflare-dns.com", "one.one.one.one",
    "1dot1dot1dot1.cloudflare-dns.com",
    // Quad9: filtered, with ECS, unfiltered
    "dns.quad9.net", "dns9.quad9.net", "dns10.quad9.net", "dns11.quad9.net",
    "dns12.quad9.net",
    // Cisco OpenDNS
    "doh.opendns.com", "doh.familyshield.opendns.com",
    // AdGuard, current and former names
    "dns.adguard-dns.com", "unfiltered.adguard-dns.com", "family.adguard-dns.com",
    "dns.adguard.com", "dns-unfiltered.adguard.com", "dns-family.adguard.com",
    // CleanBrowsing
    "doh.cleanbrowsing.org",
    // NextDNS, with the browser-specific endpoints
    "dns.nextdns.io", "chromium.dns.nextdns.io", "firefox.dns.nextdns.io",
    // Mullvad, current and former names
    "dns.mullvad.net", "adblock.dns.mullvad.net", "base.dns.mullvad.net",
    "extended.dns.mullvad.net", "family.dns.mullvad.net", "all.dns.mullvad.net",
    "doh.mullvad.net", "adblock.doh.mullvad.net",
    // Control D
    "freedns.controld.com", "dns.controld.com",
    // Comcast (a Firefox trusted resolver)
    "doh.xfinity.com",
    // CIRA Canadian Shield (a Firefox trusted resolver)
    "private.canadianshield.cira.ca", "protected.canadianshield.cira.ca",
    "family.canadianshield.cira.ca",
    // Europe
    "dns0.eu", "zero.dns0.eu", "kids.dns0.eu", "open.dns0.eu", "dns.switch.ch",
    "dns.digitale-gesellschaft.ch", "doh.libredns.gr", "doh.ffmuc.net", "odvr.nic.cz",
    "doh.applied-privacy.net", "dns.njal.la",
    // East Asia
    "dns.alidns.com", "doh.pub", "dns.pub", "doh.360.cn", "dns.twnic.tw",
    "public.dns.iij.jp", "doh.tiar.app",
    // DNS.SB (privacy)
    "doh.dns.sb",
};

const std::set<std::string>& canarySet() {
  static const std::set<std::string> set = [] {
    std::set<std::string> s;
    for (std::string_view n : kCanaryNames) {
      if (std::string c = normalize(n); !c.empty()) s.insert(std::move(c));
    }
    return s;
  }();
  return set;
}

}  // namespace

std::string normalize(std::string_view host) {
  std::string_view s = TrimSpace(host);
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return ToLower(s);
}

std::span<const std::string_view> CanaryNames() { return kCanaryNames; }
std::span<const std::string_view> ResolverHosts() { return kResolverHosts; }

// Asked for every blocked query's answer, so the name is compared in place
// rather than copied into its normal form.
bool IsCanary(std::string_view name) {
  std::string_view s = TrimSpace(name);
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  for (const std::string& c : canarySet()) {
    if (EqualFold(s, c)) return true;
  }
  return false;
}

std::vector<std::string> All() {
  std::vector<std::string> out;
  std::set<std::string> taken;
  auto add = [&](std::span<const std::string_view> names) {
    for (std::string_view n : names) {
      std::string h = normalize(n);
      if (h.empty() || !taken.insert(h).second) continue;
      out.push_back(std::move(h));
    }
  };
  add(kCanaryNames);
  add(kResolverHosts);
  std::sort(out.begin(), out.end());
  return out;
}

std::pair<std::string, int> Rules() {
  std::string text;
  int count = 0;
  for (const std::string& h : All()) {
    text += "||";
    text += h;
    text += "^\n";
    ++count;
  }
  return {std::move(text), count};
}

}  // namespace brisel::dohtable
