// Service addresses of public resolvers that answer DNS over HTTPS. A
// program that knows one of them can resolve past the filter over port 443
// without asking any name first, so the port-443 rules block exactly these.
#include "internal/egress/egress.h"

namespace brisel::egress {

const std::vector<std::string>& KnownDoHAddresses() {
  static const std::vector<std::string> table = {
      // IPv4 (22)
      "1.1.1.1", "1.0.0.1", "1.1.1.2", "1.0.0.2", "1.1.1.3", "1.0.0.3",  // Cloudflare
      "8.8.8.8", "8.8.4.4",                                              // Google
      "9.9.9.9", "149.112.112.112", "9.9.9.11", "149.112.112.11",        // Quad9
      "208.67.222.222", "208.67.220.220",                                // OpenDNS
      "94.140.14.14", "94.140.15.15",                                    // AdGuard
      "185.228.168.9", "185.228.169.9",                                  // CleanBrowsing
      "194.242.2.2",                                                     // Mullvad
      "45.90.28.0",                                                      // NextDNS
      "76.76.2.0",                                                       // Control D
      "185.222.222.222",                                                 // DNS.SB
      // IPv6 (42)
      "2606:4700:4700::1111", "2606:4700:4700::1001", "2606:4700:4700::1112", "2606:4700:4700::1002",
      "2606:4700:4700::1113", "2606:4700:4700::1003",                                          // Cloudflare
      "2001:4860:4860::8888", "2001:4860:4860::8844", "2001:4860:4860::6464", "2001:4860:4860::64",  // Google
      "2620:fe::fe", "2620:fe::9", "2620:fe::10", "2620:fe::fe:10", "2620:fe::11", "2620:fe::fe:11",  // Quad9
      "2620:119:35::35", "2620:119:53::53", "2620:119:35::123", "2620:119:53::123",           // OpenDNS
      "2a10:50c0::ad1:ff", "2a10:50c0::ad2:ff", "2a10:50c0::1:ff", "2a10:50c0::2:ff", "2a10:50c0::bad1:ff",
      "2a10:50c0::bad2:ff",                                                                   // AdGuard
      "2a0d:2a00:1::", "2a0d:2a00:2::", "2a0d:2a00:1::1", "2a0d:2a00:2::1", "2a0d:2a00:1::2",
      "2a0d:2a00:2::2",                                                                       // CleanBrowsing
      "2a07:e340::2", "2a07:e340::3", "2a07:e340::4", "2a07:e340::5",                         // Mullvad
      "2a07:a8c0::", "2a07:a8c1::",                                                           // NextDNS
      "2606:1a40::", "2606:1a40:1::",                                                         // Control D
      "2a09::", "2a11::",                                                                     // DNS.SB
  };
  return table;
}

}  // namespace brisel::egress
