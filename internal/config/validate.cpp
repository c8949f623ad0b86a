// Config::Validate: a fixed sequence of checks, each failure named by its
// key path. The first failure ends the run; nothing is repaired here.

#include <fmt/format.h>

#include <atomic>

#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/config/limits.h"
#include "internal/config/plans.h"
#include "internal/config/schedules.h"
#include "internal/config/validate.h"

#include "internal/extrules/extrules.h"
#include "internal/lists/lists.h"
#include "internal/lookalike/lookalike.h"
#include "internal/providers/providers.h"
#include "internal/remoteaccess/remoteaccess.h"

namespace brisel::config {
namespace {

constexpr uint16_t kWindowsDnsClientPort = 53;
std::atomic<DnsClientPortSource> g_port_source{nullptr};

constexpr int64_t kVersion = 1;
constexpr size_t kMaxFakeSiteSites = 50;
constexpr int64_t kMaxNewSiteDays = 3650;
constexpr int64_t kDefaultNewSiteDays = 30;
constexpr Duration kMinUsageKeep = Hour * 168;     // a week
constexpr Duration kMaxUsageKeep = Hour * 43920;   // 1830 days
constexpr Duration kMinIdleAfter = Second * 30;
constexpr Duration kMinSweep = Second;

// The checks are grouped by section; each returns the first failure.
using Check = Status (*)(const Config&);

Status checkVersion(const Config& c) {
  if (c.Version != kVersion) {
    return Fail(Errorf("settings version is {}, want {}", c.Version, kVersion));
  }
  return Ok();
}

bool encryptedAddress(std::string_view addr) {
  return HasPrefix(addr, "https://") || HasPrefix(addr, "tls://") || HasPrefix(addr, "quic://");
}

Status checkUpstream(const Config& c) {
  const Upstream& u = c.Upstream;
  if (!u.Custom.empty()) {
    if (u.Bootstrap.empty() && encryptedAddress(u.Custom)) {
      return Fail(Errorf(
          "upstream.custom {} is an encrypted address, so upstream.bootstrap must list at least "
          "one plain-DNS address to resolve its hostname",
          Quote(u.Custom)));
    }
  } else {
    auto provider = providers::ByID(u.Provider);
    if (!provider) return Fail(Wrapf(provider.error(), "upstream.provider"));
    auto transport = providers::ParseTransport(u.Transport);
    if (!transport) return Fail(Wrapf(transport.error(), "upstream.transport"));
    const bool offered = (*transport == providers::kDoH && !provider->DoH.empty()) ||
                         (*transport == providers::kDoT && !provider->DoT.empty()) ||
                         (*transport == providers::kPlain && !provider->Plain.empty());
    if (!offered) {
      return Fail(Errorf("upstream.transport is {} but {} does not offer it; it supports {}",
                         Quote(*transport), provider->Name, transportList(*provider)));
    }
  }
  if (u.Timeout <= Duration()) {
    return Fail(Errorf("upstream.timeout must be positive, got {}", u.Timeout));
  }
  return Ok();
}

Status checkListener(const Config& c) {
  if (c.Listener.Address.empty()) return Fail(Error("listener.address must be set"));
  if (c.Listener.Port == 0) return Fail(Error("listener.port must be set"));
  return Ok();
}

Status checkFilteringGroups(const Config& c) {
  if (auto m = parseBlockMode(c.Filtering.BlockMode); !m) {
    return Fail(Wrapf(m.error(), "filtering.block_mode"));
  }
  for (const std::string& g : c.Filtering.Groups) {
    if (auto r = lists::GroupByID(g); !r) return Fail(Wrapf(r.error(), "filtering.groups"));
  }
  for (const std::string& g : c.Notify.Groups) {
    if (g == "custom") continue;
    if (auto r = lists::GroupByID(g); !r) return Fail(Wrapf(r.error(), "notifications.groups"));
  }
  for (size_t i = 0; i < c.Filtering.CustomLists.size(); ++i) {
    const CustomList& l = c.Filtering.CustomLists[i];
    if (l.Source.empty()) return Fail(Errorf("filtering.custom_lists[{}].source must be set", i));
    if (l.Format != "hosts" && l.Format != "domains" && l.Format != "adguard") {
      return Fail(Errorf("filtering.custom_lists[{}].format is {}, want hosts, domains or adguard",
                         i, Quote(l.Format)));
    }
  }
  return Ok();
}

Status checkStatisticsAndUsage(const Config& c) {
  if (c.Statistics.Enabled) {
    if (c.Statistics.Retention < Nanosecond) {
      return Fail(Error("statistics.retention must be positive"));
    }
    if (c.Statistics.MaxRows < 1) return Fail(Error("statistics.max_rows must be positive"));
  }
  const Duration keep = c.Usage.Keep;
  if (!keep.IsZero() && (keep < kMinUsageKeep || keep > kMaxUsageKeep)) {
    return Fail(Errorf("usage.keep is {}; keep the record between a week and five years", keep));
  }
  if (c.Usage.Apps && c.Usage.IdleAfter < kMinIdleAfter) {
    return Fail(Errorf("usage.idle_after must be at least {}, got {}", kMinIdleAfter,
                       c.Usage.IdleAfter));
  }
  return Ok();
}

Status checkLimits(const Config& c) { return c.Limits.Validate(); }

Status checkAllowFor(const Config& c) {
  for (size_t i = 0; i < c.Filtering.AllowFor.size(); ++i) {
    const TimedAllow& a = c.Filtering.AllowFor[i];
    if (a.Site.empty() || NormalizeSite(a.Site) != a.Site) {
      return Fail(Errorf("filtering.allow_for[{}].site: want a bare domain such as {}, got {}", i,
                         kExampleSite, Quote(a.Site)));
    }
    if (a.Until.IsZero()) {
      return Fail(Errorf("filtering.allow_for[{}].until: want the moment it runs out", i));
    }
  }
  return Ok();
}

Status checkFocus(const Config& c) { return c.Focus.Validate(); }

Status checkBrowsers(const Config& c) {
  for (size_t i = 0; i < c.Extensions.Rules.size(); ++i) {
    const extrules::Rule& r = c.Extensions.Rules[i];
    if (auto st = extrules::Check(r.ID, r.InstallURL); !st) {
      return Fail(Wrapf(st.error(), "extensions.rules[{}]", i));
    }
  }
  for (size_t i = 0; i < c.Lock.Allow.size(); ++i) {
    if (auto st = checkBrowserException(c.Lock.Allow[i]); !st) {
      return Fail(Wrapf(st.error(), "browser_lock.allow[{}]", i));
    }
  }
  return Ok();
}

Status checkRemoteAccess(const Config& c) {
  const auto& tools = remoteaccess::Tools();
  for (size_t i = 0; i < c.RemoteAccess.Allow.size(); ++i) {
    const std::string& id = c.RemoteAccess.Allow[i];
    bool known = false;
    for (const remoteaccess::Tool& t : tools) known = known || t.ID == id;
    if (!known) {
      return Fail(Errorf(
          "remote_access.allow[{}]: {} is not a program Brisel knows; see internal/remoteaccess", i,
          Quote(id)));
    }
  }
  return Ok();
}

Status checkFakeSite(const Config& c) {
  const FakeSite& p = c.FakeSite;
  if (p.Sites.size() > kMaxFakeSiteSites) {
    return Fail(Errorf("phishing.sites: {} sites, at most {}", p.Sites.size(), kMaxFakeSiteSites));
  }
  for (size_t i = 0; i < p.Sites.size(); ++i) {
    if (auto r = lookalike::Tidy(p.Sites[i]); !r) {
      return Fail(Wrapf(r.error(), "phishing.sites[{}]", i));
    }
  }
  if (p.NewSiteDays < 0 || p.NewSiteDays > kMaxNewSiteDays) {
    return Fail(Errorf("phishing.new_site_days: {}, want 1 to {}, or 0 for {}", p.NewSiteDays,
                       kMaxNewSiteDays, kDefaultNewSiteDays));
  }
  return Ok();
}

Status checkSweep(const Config& c) {
  const Duration sweep = c.Lock.SweepInterval;
  if (c.Lock.Enabled && !sweep.IsZero() && sweep < kMinSweep) {
    return Fail(Errorf("browser_lock.sweep_interval must be at least {}, got {}", kMinSweep, sweep));
  }
  return Ok();
}

Status checkSchedules(const Config& c) { return validateSchedules(c); }

Status checkNetwork(const Config& c) {
  if (auto p = c.Egress.Prefixes(); !p) return Fail(p.error());
  if (c.Egress.Enabled && !c.SystemDNS.Apply) {
    return Fail(Error(
        "egress.enabled needs system_dns.apply: blocking DNS to everything but Brisel while this "
        "machine still resolves through its router would leave it unable to resolve anything"));
  }
  if (const uint16_t want = DnsClientPort(); c.SystemDNS.Apply && c.Listener.Port != want) {
    return Fail(Errorf(
        "system_dns.apply needs listener.port {}, got {}: system DNS has no port field, so the "
        "machine would resolve through whatever else is listening on {}",
        want, c.Listener.Port, want));
  }
  return Ok();
}

// The port text of "host:port" or "[v6]:port"; empty when there is none.
std::string_view portOf(std::string_view addr) {
  if (addr.starts_with('[')) {
    const size_t close = addr.find(']');
    if (close == std::string_view::npos || addr.substr(close + 1, 1) != ":") return {};
    return addr.substr(close + 2);
  }
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos || addr.find(':') != colon) return {};
  return addr.substr(colon + 1);
}

// A port past 65535 once wrapped round to another port, or ended the
// engine at every start; it is refused here, before anything listens.
Status checkWebFilter(const Config& c) {
  const std::string& addr = c.WebFilter.Addr;
  if (addr.empty() || ParsePort(portOf(addr))) return Ok();
  return Fail(Errorf("web_filter.addr must end in a port from 1 to 65535, got {}", Quote(addr)));
}

Status checkProtection(const Config& c) {
  // A negative delay would hold nothing back while reading as a setting.
  if (c.Protection.UnblockDelay < Duration()) {
    return Fail(Errorf("protection.unblock_delay must not be negative, got {}", c.Protection.UnblockDelay));
  }
  if (auto st = c.Protection.Pauses.Validate(); !st) return st;
  if (auto st = validatePlans(c); !st) return st;
  return c.Protection.Partner.Validate();
}

// In the order the checks must run.
constexpr Check kChecks[] = {
    checkVersion,  checkUpstream,  checkListener,      checkFilteringGroups,
    checkStatisticsAndUsage,       checkLimits,        checkAllowFor,
    checkFocus,    checkBrowsers,  checkRemoteAccess,  checkFakeSite,
    checkSweep,    checkSchedules, checkNetwork,       checkWebFilter,
    checkProtection,
};

}  // namespace

std::string transportList(const providers::Provider& p) {
  std::vector<std::string> offered;
  if (!p.DoH.empty()) offered.emplace_back(providers::kDoH);
  if (!p.DoT.empty()) offered.emplace_back(providers::kDoT);
  if (!p.Plain.empty()) offered.emplace_back(providers::kPlain);
  if (offered.empty()) return "none";
  return JoinStrings(offered, ", ");
}

Status checkBrowserException(std::string_view name) {
  const std::string n = ToLower(TrimSpace(name));
  if (n.empty()) return Fail(Error("an exception needs an executable name"));
  if (n.find_first_of("\\/:*?<>|\"") != std::string::npos) {
    return Fail(Errorf(
        "{} is a path; an exception is a bare executable name, because a launch block matches a "
        "name wherever it lives",
        Quote(name)));
  }
  if (HasSuffix(n, ".exe")) return Ok();
  return Fail(Errorf("{} does not look like an executable name", Quote(name)));
}

Result<std::string> parseBlockMode(std::string_view text) {
  std::string mode = ToLower(text);
  if (mode == "nxdomain" || mode == "zeroip" || mode == "nodata" || mode == "refused") {
    return mode;
  }
  return Fail(Errorf("unknown block mode {}: want nxdomain, zeroip, nodata or refused", Quote(text)));
}

void SetDnsClientPortSource(DnsClientPortSource source) { g_port_source.store(source); }

uint16_t DnsClientPort() {
  DnsClientPortSource source = g_port_source.load();
  return source ? source() : kWindowsDnsClientPort;
}

Status Config::Validate() const {
  for (Check check : kChecks) {
    if (auto st = check(*this); !st) return st;
  }
  return Ok();
}

}  // namespace brisel::config
