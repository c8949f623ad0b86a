#include "internal/resolver/resolver.h"

#include <gtest/gtest.h>

#include "internal/base/text.h"

// How the resolver is put together, checked without sending a query: the
// defaults, the listen addresses, the tiers for each provider, transport
// and option, the unfiltered sibling and the errors of New.

namespace brisel::resolver {
namespace {

using Tiers = std::vector<std::pair<Tier, std::vector<std::string>>>;

providers::Provider P(const char* id) {
  auto p = providers::ByID(id);
  EXPECT_TRUE(p.has_value()) << id;
  return *p;
}

providers::Provider Custom(const std::string& addr) {
  providers::Provider p;
  p.ID = "custom";
  p.Name = "Custom";
  p.Note = addr;
  return p;
}

// A custom upstream at addr, without a bootstrap list.
Config CustomAt(const std::string& addr) {
  Config c;
  c.Provider = Custom(addr);
  c.Upstream = addr;
  return c;
}

TEST(Resolver, Defaults) {
  auto r = New(Config{});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  const Config& c = (*r)->Cfg();
  EXPECT_EQ(c.Provider.ID, "cloudflare");
  EXPECT_EQ(c.Transport, "doh");
  EXPECT_EQ(c.Listen, "127.0.0.1");
  EXPECT_EQ(c.Port, 53);
  EXPECT_EQ(c.Timeout, Second * 5);
  EXPECT_EQ((*r)->Addr(), "127.0.0.1:53");
  EXPECT_EQ((*r)->Upstream(), "https://cloudflare-dns.com/dns-query");
  EXPECT_FALSE((*r)->Unfiltered().has_value());
  EXPECT_EQ((*r)->ProbeTimeout(), Second * 16);

  Layout l = (*r)->Inspect();
  std::vector<std::string> udp, tcp;
  for (const auto& a : l.udp) udp.push_back(a.String());
  for (const auto& a : l.tcp) tcp.push_back(a.String());
  EXPECT_EQ(udp, (std::vector<std::string>{"127.0.0.1:53", "[::1]:53"}));
  EXPECT_EQ(tcp, udp);
  EXPECT_FALSE(l.cache_enabled);
  EXPECT_TRUE(l.refuse_any);
  EXPECT_TRUE(l.load_balance);
  EXPECT_FALSE(l.has_handler);
  EXPECT_TRUE(l.fallback.empty());
  EXPECT_EQ(l.general, (std::vector<std::string>{
                           "fallback: primary (https://cloudflare-dns.com/dns-query), then alternate "
                           "(https://dns10.quad9.net/dns-query), then plain (1.1.1.1:53, 1.0.0.1:53)"}));
}

TEST(Resolver, ListenAddresses) {
  struct Case {
    const char* name;
    std::string listen;
    std::vector<std::string> want;
    std::string wantAddr;
  };
  const Case cases[] = {
      {"IPv4 loopback adds ::1", "127.0.0.1", {"127.0.0.1:5353", "[::1]:5353"}, "127.0.0.1:5353"},
      {"IPv6 loopback adds 127.0.0.1", "::1", {"[::1]:5353", "127.0.0.1:5353"}, "[::1]:5353"},
      {"another IPv4 loopback", "127.0.0.53", {"127.0.0.53:5353", "[::1]:5353"}, "127.0.0.53:5353"},
      {"all addresses alone", "0.0.0.0", {"0.0.0.0:5353"}, "0.0.0.0:5353"},
      {"a LAN address alone", "192.168.1.10", {"192.168.1.10:5353"}, "192.168.1.10:5353"},
      {"an IPv6 LAN address alone", "fd00::10", {"[fd00::10]:5353"}, "[fd00::10]:5353"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    cfg.Listen = c.listen;
    cfg.Port = 5353;
    auto r = New(cfg);  // built, never started: nothing listens
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    Layout l = (*r)->Inspect();
    std::vector<std::string> udp, tcp;
    for (const auto& a : l.udp) udp.push_back(a.String());
    for (const auto& a : l.tcp) tcp.push_back(a.String());
    EXPECT_EQ(udp, c.want);
    EXPECT_EQ(tcp, c.want);
    EXPECT_EQ((*r)->Addr(), c.wantAddr);
  }
}

TEST(Resolver, TierComposition) {
  struct Case {
    const char* name;
    Config cfg;
    std::string wantUpstream;
    Tiers wantTiers;         // empty: no fallback chain
    bool wantChainAsFallback;
    std::vector<std::string> wantGeneral;  // checked when there is no chain in front
    Duration wantProbe;
    std::string wantSibling;  // address of the unfiltered sibling, "" for none
  };
  auto cfg = [](const char* id, const char* transport) {
    Config c;
    c.Provider = P(id);
    c.Transport = transport;
    return c;
  };
  Config noAlt = cfg("cloudflare", "doh");
  noAlt.NoAlternate = true;
  Config noFallback = cfg("cloudflare-family", "dot");
  noFallback.NoFallback = true;
  Config custom;
  custom.Provider = Custom("tls://dns.example");
  custom.Upstream = "tls://dns.example";
  custom.Bootstrap = {"192.0.2.53:53", "[2001:db8::53]:53"};
  Config domains;
  domains.Provider = Custom("1.1.1.1");
  domains.Upstream = "1.1.1.1\n[/corp.example/]10.0.0.1";
  domains.Bootstrap = {"192.0.2.53:53"};
  Config timeout = cfg("quad9", "doh");
  timeout.Timeout = Second * 2;
  // An upstream at IP addresses needs no bootstrap list, so without one it
  // builds, with no plain tier to make of the list.

  const Case cases[] = {
      {"cloudflare over DoT: the alternate over DoT too", cfg("cloudflare", "dot"), "tls://one.one.one.one",
       {{"primary", {"tls://one.one.one.one"}},
        {"alternate", {"tls://dns10.quad9.net"}},
        {"plain", {"1.1.1.1:53", "1.0.0.1:53"}}},
       false, {}, Second * 16, ""},
      {"plain transport without a sibling: no tiers", cfg("cloudflare", "plain"), "1.1.1.1:53",
       {}, false, {"1.1.1.1:53"}, Second * 6, ""},
      {"plain transport with a sibling: a plain tier only", cfg("cloudflare-family", "plain"),
       "1.1.1.3:53",
       {{"primary", {"1.1.1.3:53"}}, {"plain", {"1.1.1.3:53", "1.0.0.3:53"}}},
       false, {}, Second * 11, "1.1.1.1:53"},
      {"filtering provider: alternate and the unfiltered sibling", cfg("cloudflare-family", "doh"),
       "https://family.cloudflare-dns.com/dns-query",
       {{"primary", {"https://family.cloudflare-dns.com/dns-query"}},
        {"alternate", {"https://dns.quad9.net/dns-query"}},
        {"plain", {"1.1.1.3:53", "1.0.0.3:53"}}},
       false, {}, Second * 16, "https://cloudflare-dns.com/dns-query"},
      {"quad9 over DoT: alternate and sibling over DoT", cfg("quad9", "dot"), "tls://dns.quad9.net",
       {{"primary", {"tls://dns.quad9.net"}},
        {"alternate", {"tls://security.cloudflare-dns.com"}},
        {"plain", {"9.9.9.9:53", "149.112.112.112:53"}}},
       false, {}, Second * 16, "tls://dns10.quad9.net"},
      {"retired provider without an alternate", cfg("adguard-family", "doh"),
       "https://family.adguard-dns.com/dns-query",
       {{"primary", {"https://family.adguard-dns.com/dns-query"}},
        {"plain", {"94.140.14.15:53", "94.140.15.16:53"}}},
       false, {}, Second * 11, ""},
      {"NoAlternate: primary and plain", noAlt, "https://cloudflare-dns.com/dns-query",
       {{"primary", {"https://cloudflare-dns.com/dns-query"}}, {"plain", {"1.1.1.1:53", "1.0.0.1:53"}}},
       false, {}, Second * 11, ""},
      {"NoFallback: no chain at all", noFallback, "tls://family.cloudflare-dns.com", {}, false,
       {"tls://family.cloudflare-dns.com"}, Second * 6, "tls://one.one.one.one"},
      {"custom upstream: plain tier of the bootstrap list, no sibling", custom, "tls://dns.example",
       {{"primary", {"tls://dns.example"}}, {"plain", {"192.0.2.53:53", "[2001:db8::53]:53"}}},
       false, {}, Second * 11, ""},
      {"domain-specific lines: the chain is the fallback configuration", domains,
       "1.1.1.1\n[/corp.example/]10.0.0.1", {{"plain", {"192.0.2.53:53"}}}, true, {"1.1.1.1"},
       Second * 11, ""},
      {"custom IP upstream without bootstrap (the -h form)", CustomAt("127.0.0.1:25391"), "127.0.0.1:25391", {},
       false, {"127.0.0.1:25391"}, Second * 6, ""},
      {"custom IPv6 DoT upstream without bootstrap", CustomAt("tls://[::1]:853"), "tls://[::1]:853", {}, false,
       {"tls://[::1]:853"}, Second * 6, ""},
      {"custom IP lines with a domain line, without bootstrap", CustomAt("udp://192.0.2.1\n[/corp.example/]10.0.0.1"),
       "udp://192.0.2.1\n[/corp.example/]10.0.0.1", {}, false, {"udp://192.0.2.1"}, Second * 6, ""},
      {"the probe time-out follows Timeout", timeout, "https://dns.quad9.net/dns-query",
       {{"primary", {"https://dns.quad9.net/dns-query"}},
        {"alternate", {"https://security.cloudflare-dns.com/dns-query"}},
        {"plain", {"9.9.9.9:53", "149.112.112.112:53"}}},
       false, {}, Second * 7, "https://dns10.quad9.net/dns-query"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = New(c.cfg);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    Layout l = (*r)->Inspect();
    EXPECT_EQ((*r)->Upstream(), c.wantUpstream);
    EXPECT_EQ(l.tiers, c.wantTiers);
    EXPECT_EQ(l.tiers_are_fallback, c.wantChainAsFallback);
    if (c.wantTiers.empty()) {
      EXPECT_EQ(l.general, c.wantGeneral);
      EXPECT_TRUE(l.fallback.empty());
    } else if (c.wantChainAsFallback) {
      EXPECT_EQ(l.general, c.wantGeneral);
      ASSERT_EQ(l.fallback.size(), 1u);
      EXPECT_TRUE(HasPrefix(l.fallback[0], "fallback: ")) << l.fallback[0];
    } else {
      ASSERT_EQ(l.general.size(), 1u);
      EXPECT_TRUE(HasPrefix(l.general[0], "fallback: primary (")) << l.general[0];
    }
    EXPECT_EQ(l.probe_timeout, c.wantProbe);
    auto sib = (*r)->Unfiltered();
    EXPECT_EQ(sib ? sib->Address : "", c.wantSibling);
  }
}

TEST(Resolver, AlternateAndSiblingTransports) {
  providers::Provider both;  // a made-up operator with every transport
  both.ID = "x";
  both.DoH = "https://x.example/dns-query";
  both.DoT = "tls://x.example";
  both.Plain = {"192.0.2.1"};
  providers::Provider dohOnly = both;
  dohOnly.DoT.clear();
  dohOnly.Plain.clear();
  providers::Provider plainOnly = both;
  plainOnly.DoH.clear();
  plainOnly.DoT.clear();
  providers::Provider none;
  none.ID = "none";
  struct Case {
    const char* name;
    providers::Provider p;
    std::string current;
    std::optional<std::string> wantAlternate, wantSibling;
  };
  const Case cases[] = {
      {"the current transport when it has it", both, "dot", "dot", "dot"},
      {"only DoH: DoH", dohOnly, "dot", "doh", "doh"},
      {"only plain: no alternate, a plain sibling", plainOnly, "dot", std::nullopt, "plain"},
      {"plain when current and present, for the sibling", both, "plain", std::nullopt, "plain"},
      {"no addresses at all", none, "doh", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(alternateTransport(c.p, c.current), c.wantAlternate);
    EXPECT_EQ(siblingTransport(c.p, c.current), c.wantSibling);
  }
}

TEST(Resolver, CacheSizes) {
  struct Case {
    const char* name;
    int64_t size;
    bool want;
    int64_t held = 0;  // the size used, when not the one given
  };
  // A size past any machine builds (it once aborted the engine at every
  // start), held to what the cache can use.
  const Case cases[] = {{"positive", 64 * 1024, true},
                        {"zero", 0, false},
                        {"negative", -1, false},
                        {"10^15", 1'000'000'000'000'000, true, dnsproxy::Cache::kMaxBytes},
                        {"the largest integer", INT64_MAX, true, dnsproxy::Cache::kMaxBytes}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    cfg.Provider = P("cloudflare-family");
    cfg.CacheSizeBytes = c.size;
    auto r = New(cfg);
    ASSERT_TRUE(r.has_value());
    Layout l = (*r)->Inspect();
    EXPECT_EQ(l.cache_enabled, c.want);
    EXPECT_EQ(l.cache_size_bytes, c.want ? (c.held ? c.held : c.size) : 0);
    // The sibling keeps a cache of its own of the same size.
    auto sib = (*r)->Unfiltered();
    ASSERT_TRUE(sib.has_value());
    EXPECT_EQ(sib->Provider.ID, "cloudflare");
    EXPECT_EQ(sib->Transport, "doh");
    ASSERT_TRUE(sib->Upstream);
    EXPECT_EQ(sib->Upstream->cache != nullptr, c.want);
  }
}

// The transport the listening line names is the one queries go out over:
// a custom address's scheme says it, whatever the provider transport.
TEST(Resolver, TransportInUse) {
  struct Case {
    const char* name;
    Config cfg;
    std::string want;
  };
  Config dot;
  dot.Transport = "dot";
  const Case cases[] = {
      {"a provider over DoT", dot, "dot"},
      {"a plain address", CustomAt("127.0.0.1:5353"), "plain"},
      {"udp and tcp schemes", CustomAt("udp://127.0.0.1:53\ntcp://127.0.0.1:53"), "plain"},
      {"DoH", CustomAt("https://dns.example/dns-query"), "doh"},
      {"DoT in capitals", CustomAt("TLS://dns.example"), "dot"},
      {"a domain line of its own", CustomAt("127.0.0.1\n[/corp.example/]tls://dns.corp.example\n[/x.example/]#"),
       "plain,dot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transportInUse(withDefaults(c.cfg)), c.want);
  }
}

TEST(Resolver, NewFailures) {
  struct Case {
    const char* name;
    Config cfg;
    std::string want;  // the message starts with this
  };
  Config badTransport;
  badTransport.Transport = "doq";
  Config noDoT;
  noDoT.Provider = P("opendns");
  noDoT.Transport = "dot";
  Config customNoBootstrap = CustomAt("tls://dns.example");
  Config namedDomainLine = CustomAt("1.1.1.1\n[/corp.example/]dns.corp.example");
  Config badBootstrap = CustomAt("1.1.1.1");
  badBootstrap.Bootstrap = {"dns.example:53"};
  Config badUpstream = CustomAt("quic://dns.example");
  badUpstream.Bootstrap = {"192.0.2.53:53"};
  Config badListen;
  badListen.Listen = "localhost";
  const Case cases[] = {
      {"unknown transport", badTransport, "selecting upstream: unknown transport \"doq\""},
      {"transport the provider lacks", noDoT,
       "selecting upstream: provider \"opendns\" does not support dot"},
      {"custom upstream that names a host, without bootstrap", customNoBootstrap,
       "no bootstrap addresses for upstream \"tls://dns.example\""},
      {"a domain line that names a host, without bootstrap", namedDomainLine,
       "no bootstrap addresses for upstream \"1.1.1.1\\n[/corp.example/]dns.corp.example\""},
      {"bootstrap that is not ip:port", badBootstrap, "bootstrap resolver \"dns.example:53\": "},
      {"upstream the proxy cannot parse", badUpstream, "parsing upstream \"quic://dns.example\": "},
      {"listen address that is not an IP", badListen, "creating proxy: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = New(c.cfg);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(HasPrefix(r.error().Message(), c.want)) << r.error().Message();
  }
}

}  // namespace
}  // namespace brisel::resolver
