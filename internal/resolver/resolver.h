// The engine's local DNS server: listens on the configured address (both
// loopback families by default) over UDP and TCP, hands each query to the
// filter's handler, and forwards what it lets through to the chosen
// provider over DoH, DoT or plain DNS, falling back tier by tier (the
// provider, the other operator's equivalent, plain DNS). It also prepares
// the provider's unfiltered sibling for allowed exceptions, and offers a
// self-test query and a health probe. The probes take the road any query
// takes, but from sockets the proxy knows as the engine's own, so they are
// answered like any other query and recorded as nobody's browsing.
// Thread safety: New, Start and Stop are for the engine's start-up and
// shutdown only; the accessors, SelfTest and HealthCheck are safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/dnsproxy/proxy.h"
#include "internal/providers/providers.h"
#include "internal/resolver/fallback.h"

namespace brisel::resolver {

// What the engine fills from the settings' upstream, listener and egress
// sections. Messages go to the process-wide logger (base/log.h).
struct Config {
  // The upstream operator. Empty ID: the "cloudflare" row. For a custom
  // upstream the engine passes a pseudo-provider with id "custom".
  providers::Provider Provider;
  // "doh", "dot" or "plain"; "doh" when empty.
  providers::Transport Transport;
  // Listen IP address; "127.0.0.1" when empty. A loopback address also
  // brings the loopback address of the other family.
  std::string Listen;
  // Listen port; 53 when 0.
  uint16_t Port = 0;
  // Time-out of one upstream exchange and of each bootstrap look-up;
  // 5 s when not positive.
  Duration Timeout;
  // Size of the response cache in bytes; 0 or less: no cache. It is a
  // bound: memory is taken as answers fill it. Past Cache::kMaxBytes it is
  // held there, with a warning naming listener.cache_size_bytes.
  int64_t CacheSizeBytes = 0;
  // A custom upstream address (lines in any form ParseUpstreamsConfig
  // takes); overrides Provider and Transport. Empty: none.
  std::string Upstream;
  // Plain DNS resolvers ("ip:53", "[v6]:53") that resolve host names in
  // upstream addresses. Empty: the provider's plain addresses.
  std::vector<std::string> Bootstrap;
  // Decides each query (the filter's handler). Empty: forward everything.
  std::shared_ptr<dnsproxy::RequestHandler> Handler;
  // No fallback tiers at all.
  bool NoFallback = false;
  // No alternate-operator tier (set while the DNS egress lockdown is on).
  bool NoAlternate = false;
  // Told each time a fallback tier answered a query. May be empty.
  FallbackFunc OnFallback;
};

// The provider's sibling that filters nothing, through which the handler
// resolves domains the user allowed past the provider's own filtering.
struct Unfiltered {
  providers::Provider Provider;
  providers::Transport Transport;
  std::string Address;
  // Its own upstream configuration, with its own cache when the resolver
  // has one (of the same size).
  std::shared_ptr<dnsproxy::CustomUpstreamConfig> Upstream;
};

// The self-test's result.
struct SelfTestResult {
  int Answers = 0;  // answer records in the reply
  Duration RTT;     // round-trip time
};

// Seams for tests and benchmarks, which point provider addresses at local
// servers with a test certificate authority and move the clock. The
// engine calls New, which uses none of them.
struct Hooks {
  // Rewrites each address taken from a provider record (upstream and
  // bootstrap addresses of the provider, its alternate and its sibling).
  std::function<std::string(const std::string&)> address;
  // Certificate authorities trusted instead of the system's store.
  std::string ca_file;
  // The clock of the fallback chain.
  NowFunc now;
};

// What New built, for tests that check the tier composition without
// sending a query.
struct Layout {
  std::vector<dnsproxy::ListenAddr> udp, tcp;
  std::vector<std::string> general;   // addresses of the general upstreams
  std::vector<std::string> fallback;  // of the fallback configuration, if any
  // The tiers of the fallback chain (name and upstream addresses); empty
  // when there is none.
  std::vector<std::pair<Tier, std::vector<std::string>>> tiers;
  bool tiers_are_fallback = false;  // the chain is the fallback configuration
  bool cache_enabled = false;
  int64_t cache_size_bytes = 0;
  bool refuse_any = false;
  bool load_balance = false;
  bool has_handler = false;
  Duration probe_timeout;
};

class Resolver;

// The transport queries go out over, as the "resolver listening" line
// names it: the configured one for a provider; for a custom upstream what
// its addresses' schemes say (https "doh", tls "dot", any other "plain"),
// joined by "," when they differ.
std::string transportInUse(const Config& cfg);

// Builds the resolver: defaults, the primary upstream, the bootstrap resolvers,
// the fallback tiers, the proxy and the unfiltered sibling. Nothing listens
// yet. An upstream at IP addresses only needs no bootstrap list (and then
// has no plain tier without one). Errors: "selecting upstream: <cause>",
// "no bootstrap addresses for upstream {:?}" (it names a host), "bootstrap resolver {:?}: <cause>", "parsing upstream {:?}:
// <cause>", "selecting the alternate upstream: <cause>", "parsing the alternate
// upstream {:?}: <cause>", "parsing fallback {:?}: <cause>", "creating proxy:
// <cause>", "selecting the unfiltered upstream: <cause>", "parsing the
// unfiltered upstream {:?}: <cause>".
[[nodiscard]] Result<std::unique_ptr<Resolver>> New(Config cfg);
// New with seams for tests and benchmarks.
[[nodiscard]] Result<std::unique_ptr<Resolver>> NewWithHooks(Config cfg, Hooks hooks);

class Resolver {
 public:
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Opens the listeners. Error: "starting proxy: <cause>".
  [[nodiscard]] Status Start(const Context& ctx);
  // Shuts the proxy down within ctx, then closes the unfiltered sibling.
  // Error: "stopping proxy: <cause>".
  [[nodiscard]] Status Stop(const Context& ctx);

  // Listen address and port ("127.0.0.1:53", "[::1]:53").
  std::string Addr() const;
  // The primary upstream address.
  std::string Upstream() const { return upstream_; }
  // The prepared unfiltered sibling, if the provider has one.
  std::optional<resolver::Unfiltered> Unfiltered() const { return unfiltered_; }
  // The configuration after defaults.
  const Config& Cfg() const { return cfg_; }
  // Time-out of the probes: one Timeout per tier of the chain plus 1 s.
  Duration ProbeTimeout() const { return probeTimeout_; }

  // One A query for example.com to Addr() over UDP. Errors: "querying {}:
  // <cause>" (transport), "query for {} returned {}" (a response code other
  // than NOERROR).
  [[nodiscard]] Result<SelfTestResult> SelfTest(const Context& ctx) const;
  // One A query for a fresh random name under example.com. Healthy on any
  // reply but SERVFAIL; returns the round-trip time. A SERVFAIL from our
  // own listener is checked once more through the handler and upstreams on
  // this thread, past the serving loops' shared exchange slots: when that
  // answers, the engine is busy (a flood of names nobody answers), not cut
  // off, and handing DNS back would only stop the filtering. Errors: "generating a probe name: <cause>", "probing {} via
  // {}: <cause>", "probe for {} returned SERVFAIL".
  [[nodiscard]] Result<Duration> HealthCheck(const Context& ctx) const;

  // The composition New built (for tests).
  Layout Inspect() const;

 private:
  friend class Builder;
  Resolver() = default;
  // One UDP exchange of a query for name with Addr(), within the probe
  // time-out and ctx's deadline.
  [[nodiscard]] Result<std::pair<dnsproxy::Packet, Duration>> probe(const Context& ctx,
                                                                   const std::string& name) const;
  // Whether the proxy answers name (not SERVFAIL) when it serves it on
  // this thread, as a listener would.
  [[nodiscard]] bool servesOnItsOwn(const std::string& name) const;

  std::unique_ptr<dnsproxy::Proxy> proxy_;
  // The probes' sockets, which the proxy tells from every client's.
  std::shared_ptr<dnsproxy::OwnQueries> own_ = std::make_shared<dnsproxy::OwnQueries>();
  Config cfg_;
  std::string upstream_;
  std::optional<resolver::Unfiltered> unfiltered_;
  Duration probeTimeout_;
  // What the proxy was given, kept for Inspect.
  dnsproxy::ProxyConfig proxyCfg_;
  std::shared_ptr<Tiered> chain_;
};

// The configuration with its defaults applied.
Config withDefaults(Config cfg);
// The listen addresses for an IP: a loopback address and the loopback
// address of the other family, the given one first; any other alone.
std::vector<std::string> listenAddrs(const std::string& ip);

// The transport that reaches an alternate operator: the current one when
// it has an address for it, else its first in the order doh, dot, plain;
// none when it has no address or that first one is plain.
std::optional<providers::Transport> alternateTransport(const providers::Provider& alt,
                                                       const providers::Transport& current);
// The same for the unfiltered sibling, where plain DNS is allowed.
std::optional<providers::Transport> siblingTransport(const providers::Provider& sib,
                                                     const providers::Transport& current);

// The fixed name of the self-test and the domain of the health probes.
inline constexpr std::string_view kSelfTestName = "example.com";
inline constexpr std::string_view kProbeDomain = "example.com.";

}  // namespace brisel::resolver
