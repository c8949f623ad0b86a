// The "Name resolution" group: the engine's service, whether the adapters
// ask it, a live test lookup, how lookups are forwarded, and filtering.
#include <arpa/inet.h>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/config/dnsfallback.h"
#include "internal/health/checks.h"
#include "internal/netcfg/loopback.h"
#include "internal/netcfg/manager.h"
#include "internal/platform/adapters.h"
#include "internal/providers/providers.h"

namespace brisel::health {
namespace {

constexpr char kSettle[] = "Give it a few seconds \u2014 this checks itself again.";
constexpr char kRetake[] = "Restart the engine so it takes the adapters back.";
// A fallback this recent is still the state of things.
constexpr Duration kRecentFallback = Minute * 15;

constexpr GroupItems resolverItem{kResolverGroup};

bool isAddress(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// A time set and less than 15 minutes before now; a future one counts.
bool recent(Time at, Time now) { return !at.IsZero() && now.Sub(at) < kRecentFallback; }

std::string transportWords(std::string_view t) {
  if (t == "doh") return "DNS over HTTPS";
  if (t == "dot") return "DNS over TLS";
  if (t == "quic") return "DNS over QUIC";
  return "plain DNS";
}

// How the engine reaches a custom upstream, read from its address as the
// resolver reads it: only an https://, tls:// or quic:// address is
// encrypted; a bare address (or udp://, tcp://) goes out as plain DNS.
std::string customTransport(std::string_view custom) {
  const std::string_view first = TrimSpace(custom);
  if (first.starts_with("https://")) return "doh";
  if (first.starts_with("tls://")) return "dot";
  if (first.starts_with("quic://")) return "quic";
  return "plain";
}

}  // namespace

HealthItem engineItem(const uiapi::ServiceInfo& s) {
  const char* name = "The engine";
  if (!s.Installed) {
    return resolverItem(name, kGap, "not installed as a Windows service, so nothing runs at startup",
                "Run elevated: brisel-svc -service install && brisel-svc -service start");
  }
  if (s.State == "starting") {
    return resolverItem(name, kUnknown, "installed and still starting; it loads several million domains before it answers",
                kSettle);
  }
  if (s.State == "running") return resolverItem(name, kEnforced, fmt::format("running as a Windows service (process {})", s.Pid));
  return resolverItem(name, kGap, fmt::format("installed but {}, so nothing is being filtered", s.State),
              "Start it from the dashboard, or run: brisel-svc -service start", "dashboard");
}

HealthItem takeoverItem(const config::Config& c) {
  const char* name = "This machine's resolver";
  if (!c.SystemDNS.Apply) {
    return resolverItem(name, kGap, "Brisel is not this machine's resolver, so nothing reaching the network is filtered by it",
                "Turn on \u201cMake Brisel this machine's resolver\u201d under Settings, in Name resolution, then "
                "restart the engine.",
                "settings:resolver");
  }
  auto cov = netcfg::LoopbackCoverage();
  if (!cov) return resolverItem(name, kUnknown, fmt::format("the network adapters could not be read: {}", cov.error()));
  if (cov->V4 && cov->V6) {
    return resolverItem(name, kEnforced, "every adapter that is up points at Brisel, on both IPv4 and IPv6");
  }
  if (cov->V4) {
    return resolverItem(name, kGap,
                "IPv4 points at Brisel but IPv6 does not, and Windows prefers IPv6 wherever it has connectivity",
                kRetake);
  }
  return resolverItem(name, kGap,
              "the adapters do not point at Brisel, so nothing is being filtered \u2014 the failsafe hands DNS back "
              "when the resolver stops answering",
              kRetake);
}

HealthItem answerItem(const Context& ctx, const config::Config& c, bool starting) {
  const char* name = "The resolver answers";
  const std::string& addr = c.Listener.Address;
  if (!isAddress(addr)) return resolverItem(name, kUnknown, fmt::format("listener.address {} is not an address", Quote(addr)));
  // Always the port the adapters' DNS reaches (53 on Windows), whatever
  // listener.port says: that is the lookup the machine makes.
  // Marked as Brisel's own, so the engine records it as nobody's browsing.
  Status st = netcfg::probeOwnResolver(Context::WithTimeout(ctx, Second * 4), addr, platform::DnsClientPort());
  if (st) return resolverItem(name, kEnforced, fmt::format("{} answered a test lookup", addr));
  if (starting) return resolverItem(name, kUnknown, fmt::format("{} is not answering yet; the engine is still starting", addr), kSettle);
  return resolverItem(name, kGap, fmt::format("{} did not answer a test lookup: {}", addr, st.error()),
              "Restart the engine. If the port is taken, brisel-svc -show-dns says what has it.");
}

HealthItem encryptionItem(const config::DNSFallback& f, Time now, const config::Config& c) {
  const config::Upstream& u = c.Upstream;
  const std::string transport = u.Custom.empty() ? (u.Transport.empty() ? "doh" : u.Transport) : customTransport(u.Custom);
  auto provider = providers::ByID(u.Provider);
  std::string who = !u.Custom.empty() ? u.Custom : provider ? provider->Name : u.Provider;
  auto enforced = [&](std::string detail) {
    return resolverItem("Encrypted DNS", kEnforced, std::move(detail), "", "settings:advanced");
  };
  if (transport == "plain") {
    return resolverItem("Encrypted DNS", kOff,
                fmt::format("lookups go to {} as plain DNS, which this network can read and change", who),
                "Choose DNS over HTTPS under Settings, in Advanced.", "settings:advanced");
  }
  if (recent(f.PlainAt, now)) {
    return resolverItem("Encrypted DNS", kGap,
                fmt::format("lookups went out as plain DNS {} ago: this network is blocking encrypted DNS, so it can "
                            "read them and answer for any site",
                            uiapi::roughly(now.Sub(f.PlainAt))),
                "Use a network you trust, or a VPN, for anything that matters. Brisel goes back to encrypted DNS by "
                "itself as soon as it can.",
                "settings:advanced");
  }
  if (recent(f.AlternateAt, now) && !f.Alternate.empty()) {
    return enforced(fmt::format("{} could not be reached {} ago, so lookups went to {} instead, still encrypted", who,
                                uiapi::roughly(now.Sub(f.AlternateAt)), f.Alternate));
  }
  if (u.NoFallback) {
    return enforced(fmt::format("lookups go to {} over {}, with no fallback: if it cannot be reached, nothing resolves "
                                "until the failsafe hands DNS back to this network",
                                who, transportWords(transport)));
  }
  std::string detail = fmt::format("lookups go to {} over {}", who, transportWords(transport));
  if (provider && u.Custom.empty() && !c.Egress.Enabled) {
    if (auto alt = provider->AlternateProvider()) {
      detail += fmt::format("; if it cannot be reached, to {}, still encrypted, and only then as plain DNS", alt->Name);
    }
  }
  return enforced(std::move(detail));
}

HealthItem filteringItem(const config::Config& c, Time now) {
  const config::Filtering& f = c.Filtering;
  if (!f.Enabled) {
    return resolverItem("Filtering", kOff, "switched off, so Brisel resolves everything it is asked",
                "Turn filtering on under Websites.", "websites:lists");
  }
  if (f.Paused(now)) {
    return resolverItem("Filtering", kGap, fmt::format("paused, with {} left", f.PauseRemaining(now).String()),
                "Resume it from the dashboard.", "dashboard");
  }
  return resolverItem("Filtering", kEnforced, fmt::format("on, with {} blocklist group(s) enabled", f.Groups.size()));
}

std::vector<HealthItem> resolverHealth(const uiapi::API& api, const Context& ctx, const config::Config& stored,
                                       const uiapi::ServiceInfo& service, Time now) {
  const bool starting = service.State == "starting";
  return {engineItem(service),
          takeoverItem(stored),
          answerItem(ctx, stored, starting),
          encryptionItem(config::ReadDNSFallback(DirName(api.SettingsPath())), now, stored),
          filteringItem(stored, now),
          listsItem(listCacheDir(), config::Enforced(stored, now), now, service.State == "running" || starting)};
}

}  // namespace brisel::health
