#include "internal/handler/rebinding.h"

#include <arpa/inet.h>

#include <array>

#include "internal/base/text.h"
#include "internal/publicsuffix/publicsuffix.h"

namespace brisel::handler {
namespace {

constexpr std::array<std::string_view, 18> kExceptions = {
    // Remote access of a home media server and of two network-storage makers.
    "plex.direct",
    "direct.quickconnect.to",
    "myqnapcloud.com",
    // Names that resolve to an address written in them, or to loopback.
    "nip.io",
    "sslip.io",
    "xip.io",
    "traefik.me",
    "localtest.me",
    "lvh.me",
    "vcap.me",
    // Login pages of routers and range extenders.
    "tplinkwifi.net",
    "tplinklogin.net",
    "tplinkrepeater.net",
    "tplinkmodem.net",
    "routerlogin.net",
    "routerlogin.com",
    "mywifiext.net",
    "linksyssmartwifi.com",
};

}  // namespace

std::span<const std::string_view> RebindingExceptions() { return kExceptions; }

bool RebindingAllowed(std::string_view host) {
  for (std::string_view e : kExceptions) {
    if (host == e) return true;
    if (host.size() > e.size() && HasSuffix(host, e) && host[host.size() - e.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool PublicName(const std::string& host) {
  if (host.empty() || host == "arpa" || HasSuffix(host, ".arpa")) return false;
  const publicsuffix::Suffix s = publicsuffix::Lookup(host);
  return s.icann && host.size() > s.text.size();
}

bool OnThisNetwork(const uint8_t* a, size_t len) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (len == 16 && std::equal(a, a + 12, kMapped)) {
    a += 12;
    len = 4;
  }
  if (len == 4) {
    return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
           a[0] == 127 || (a[0] == 169 && a[1] == 254);
  }
  if (len != 16) return false;
  if ((a[0] & 0xFE) == 0xFC) return true;                // fc00::/7
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;  // fe80::/10
  for (int i = 0; i < 15; i++) {
    if (a[i] != 0) return false;
  }
  return a[15] == 1;  // ::1
}

std::string AddressText(const uint8_t* addr, size_t len) {
  char buf[INET6_ADDRSTRLEN] = {};
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (len == 16 && std::equal(addr, addr + 12, kMapped)) {
    // An IPv4-mapped address counts as IPv4 and reads as one.
    inet_ntop(AF_INET, addr + 12, buf, sizeof buf);
  } else {
    inet_ntop(len == 4 ? AF_INET : AF_INET6, addr, buf, sizeof buf);
  }
  return buf;
}

}  // namespace brisel::handler
