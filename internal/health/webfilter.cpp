// The web content filter's findings in the "Browsers" group: something
// listens on its address, every account's traffic is routed to it, its
// certificate is trusted, HTTP/3 is held back; or, while it is off, a
// route left behind that strands the browsers.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "internal/health/checks.h"
#include "internal/netsh/netsh.h"
#include "internal/webproxy/loopback.h"
#include "internal/webproxy/routed.h"
#include "internal/webproxy/trust.h"

namespace brisel::health {
namespace {

constexpr char kDefaultAddr[] = "127.0.0.1:7854";
constexpr char kOffAndOn[] = "Turn the filter off and on again, which ";

constexpr GroupItems webFilterItem{kBrowsersGroup};

// Whether a TCP connection to "host:port" opens within 2 s; it is closed at
// once.
bool listening(const std::string& addr) {
  const size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), addr.substr(colon + 1).c_str(), &hints, &res) != 0) return false;
  bool ok = false;
  const int fd = socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    if (connect(fd, res->ai_addr, res->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      ok = poll(&p, 1, 2000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    close(fd);
  }
  freeaddrinfo(res);
  return ok;
}

HealthItem listeningItem(const std::string& addr) {
  if (listening(addr)) return webFilterItem("Web content filter", kEnforced, fmt::format("filtering page content on {}", addr));
  return webFilterItem("Web content filter", kGap,
              fmt::format("switched on, but nothing is listening on {}, so no page is being filtered", addr),
              "Restart the Brisel service. If it keeps happening, something else may hold that port \u2014 the "
              "address can be changed in the settings file.");
}

HealthItem routedItem(const std::string& addr) {
  const char* name = "Traffic reaches the filter";
  auto to = webproxy::RoutedTo();
  if (!to) return webFilterItem(name, kUnknown, "the machine's proxy settings could not be read");
  if (*to == addr) return webFilterItem(name, kEnforced, "the machine's proxy settings point at the filter");
  if (!to->empty()) {
    return webFilterItem(name, kGap, fmt::format("the machine's proxy settings point at {}, not at the filter", *to),
                "Something else on this machine is managing the proxy settings. Both cannot own them; turn one off.");
  }
  return webFilterItem(name, kGap, "nothing routes traffic to the filter, so it is running and seeing nothing",
              "Restart the Brisel service, which sets this when the filter starts.");
}

HealthItem trustedItem() {
  const char* name = "Filter certificate";
  auto trusted = webproxy::Trusted();
  if (!trusted) return webFilterItem(name, kUnknown, "the machine's trust store could not be read");
  if (!*trusted) {
    return webFilterItem(name, kGap, "the filter's certificate is not trusted, so every page would show a security warning "
                "rather than be filtered", std::string(kOffAndOn) + "reinstalls it.", "browsers:lockdown");
  }
  // Firefox's answer counts only when it could be read.
  if (auto ff = webproxy::FirefoxTrusts(); ff && !*ff) {
    return webFilterItem(name, kGap,
                "trusted by Windows but not by Firefox, which keeps its own trust store \u2014 Firefox would show a "
                "warning on every page",
                std::string(kOffAndOn) + "sets Firefox's policy too.", "browsers:lockdown");
  }
  return webFilterItem(name, kEnforced, "trusted by Windows, so filtered pages open normally");
}

HealthItem quicItem() {
  const char* name = "HTTP/3 held back";
  // A context of its own: the listing's own limit still applies.
  auto names = netsh::RuleNames(Context::Background(), webproxy::kFirewallRulePrefix);
  if (!names) return webFilterItem(name, kUnknown, "the firewall rules could not be read");
  if (names->empty()) {
    return webFilterItem(name, kGap,
                "browsers can still use HTTP/3, which the filter cannot see \u2014 traffic to Google's sites in "
                "particular would go unfiltered while everything reported as working",
                std::string(kOffAndOn) + "writes the rules.", "browsers:lockdown");
  }
  return webFilterItem(name, kEnforced, "browsers fall back to TCP, where the filter can see them");
}

}  // namespace

std::vector<HealthItem> webFilterItems(const config::Config& f) {
  const std::string addr = f.WebFilter.Addr.empty() ? kDefaultAddr : f.WebFilter.Addr;
  if (f.WebFilter.Enabled) {
    std::vector<HealthItem> out{listeningItem(addr), routedItem(addr), trustedItem()};
    if (f.WebFilter.BlockQUIC) out.push_back(quicItem());
    return out;
  }
  if (auto to = webproxy::RoutedTo(); to && *to == addr) {
    return {webFilterItem("This machine has no internet in browsers", kGap,
                 fmt::format("the content filter is switched off, but this machine still sends browser traffic to {}, "
                             "where nothing is listening \u2014 so pages fail to load while everything that is not a "
                             "browser keeps working",
                             addr),
                 "Run \u201cbrisel-svc -restore-web-filter\u201d from a command prompt, then restart the browsers. It "
                 "needs no administrator rights.",
                 "recovery")};
  }
  return {webFilterItem("Web content filter", kOff,
               "not switched on, so advertisements a site serves from its own address are not removed \u2014 a "
               "blocklist cannot reach those",
               "Turn on \u201cFilter page content\u201d under Browsers. It installs a certificate authority on this "
               "machine, which is a real decision \u2014 the screen explains it.",
               "browsers:lockdown")};
}

}  // namespace brisel::health
