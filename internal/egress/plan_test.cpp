#include <gtest/gtest.h>

#include <algorithm>

#include "internal/egress/egress.h"
#include "internal/providers/providers.h"

namespace brisel::egress {
namespace {

const std::string kMax6 = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
const std::string kAll6ButLocal = "::2-" + kMax6;  // every IPv6 address but :: and ::1
const std::string kWhy53 = "plain DNS to any resolver but Brisel";
const std::string kWhy853 = "DNS-over-TLS and DNS-over-QUIC";
const std::string kWhy443 = "DNS-over-HTTPS straight to a resolver's address";

std::vector<Prefix> prefixes(const std::vector<std::string>& texts) {
  std::vector<Prefix> out;
  for (const std::string& t : texts) {
    const size_t slash = t.find('/');
    Prefix p;
    EXPECT_TRUE(HostPrefix(t.substr(0, slash), &p)) << t;
    if (slash != std::string::npos) p.bits = std::stoi(t.substr(slash + 1));
    out.push_back(p);
  }
  return out;
}

Rule rule(const std::string& port, const std::string& proto, bool v6, const std::string& remote) {
  const std::string why = port == "53" ? kWhy53 : port == "853" ? kWhy853 : kWhy443;
  return {"Brisel DNS egress: port " + port + " " + proto + (v6 ? " (IPv6)" : " (IPv4)"), proto, port, remote, why};
}

config::Config custom(std::vector<std::string> bootstrap) {
  config::Config c;
  c.Upstream.Provider = "cloudflare";
  c.Upstream.Custom = "https://dns.example/dns-query";
  c.Upstream.Bootstrap = std::move(bootstrap);
  return c;
}

TEST(Complement, Ranges) {
  struct Case {
    std::string name;
    std::vector<std::string> prefixes;
    bool v6;
    std::string want;
  };
  const Case cases[] = {
      {"loopback only, IPv4", {"127.0.0.0/8", "::1"}, false, "0.0.0.0-126.255.255.255,128.0.0.0-255.255.255.255"},
      {"loopback only, IPv6: the lone :: is dropped", {"127.0.0.0/8", "::1"}, true, kAll6ButLocal},
      {"an upstream makes a gap", {"127.0.0.0/8", "192.0.2.1"}, false,
       "0.0.0.0-126.255.255.255,128.0.0.0-192.0.2.0,192.0.2.2-255.255.255.255"},
      {"the whole family allowed", {"0.0.0.0/0"}, false, ""},
      {"nested prefixes as the outer one", {"10.1.0.0/16", "10.0.0.0/8"}, false,
       "0.0.0.0-9.255.255.255,11.0.0.0-255.255.255.255"},
      {"host bits are cleared", {"10.9.9.9/8"}, false, "0.0.0.0-9.255.255.255,11.0.0.0-255.255.255.255"},
      {"a prefix at the very end", {"255.255.255.0/24"}, false, "0.0.0.0-255.255.254.255"},
      {"adjacent prefixes leave no gap", {"0.0.0.0/1", "128.0.0.0/2"}, false, "192.0.0.0-255.255.255.255"},
      {"the other family is ignored", {"::/0"}, false, "0.0.0.0-255.255.255.255"},
      {"local IPv6 networks", {"::1", "fc00::/7", "fe80::/10"}, true,
       "::2-fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,fe00::-fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff,fec0::-" + kMax6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RangeList(Complement(prefixes(c.prefixes), c.v6)), c.want);
  }
}

TEST(PlanFor, RulesFromUpstreamConfigurations) {
  const std::string quad9V4 =
      "0.0.0.0-9.9.9.8,9.9.9.10-9.255.255.255,11.0.0.0-126.255.255.255,128.0.0.0-149.112.112.111,"
      "149.112.112.113-169.253.255.255,169.255.0.0-172.15.255.255,172.32.0.0-192.167.255.255,"
      "192.169.0.0-255.255.255.255";
  const std::string lan6 =
      "::2-fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,fe00::-fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff,fec0::-" + kMax6;
  const std::string gap = "0.0.0.0-126.255.255.255,128.0.0.0-192.0.2.0,192.0.2.2-255.255.255.255";
  struct Case {
    std::string name;
    config::Config cfg;
    std::vector<Rule> want;
    std::string reachable;
    bool lan;
  };
  config::Config quad9;
  quad9.Upstream.Provider = "quad9";
  quad9.Egress.BlockDoT = true;
  quad9.Egress.AllowLAN = true;
  config::Config portAndAllow = custom({" 192.0.2.1:53 ", "[2001:db8::1]:53", "not an address"});
  portAndAllow.Egress.Allow = {"198.51.100.0/24", "2001:db8::53"};
  config::Config everyV4 = custom({"192.0.2.1"});
  everyV4.Egress.Allow = {"0.0.0.0/0"};
  everyV4.Egress.BlockDoT = true;
  config::Config plainCustom = custom({});
  plainCustom.Upstream.Custom = "192.0.2.1:5300";
  config::Config addressedDoH = custom({"192.0.2.1"});
  addressedDoH.Upstream.Custom = "https://192.0.2.1/dns-query";
  const Case cases[] = {
      {"custom upstream, plain DNS only", custom({"192.0.2.1:53"}),
       {rule("53", "udp", false, gap), rule("53", "tcp", false, gap), rule("53", "udp", true, kAll6ButLocal),
        rule("53", "tcp", true, kAll6ButLocal)},
       "192.0.2.1", false},
      {"a plain custom upstream is itself the address reached", plainCustom,
       {rule("53", "udp", false, gap), rule("53", "tcp", false, gap), rule("53", "udp", true, kAll6ButLocal),
        rule("53", "tcp", true, kAll6ButLocal)},
       "192.0.2.1", false},
      {"a custom upstream by address, its bootstrap the same address once", addressedDoH,
       {rule("53", "udp", false, gap), rule("53", "tcp", false, gap), rule("53", "udp", true, kAll6ButLocal),
        rule("53", "tcp", true, kAll6ButLocal)},
       "192.0.2.1", false},
      {"provider with DoT blocked and the local network allowed", quad9,
       {rule("53", "udp", false, quad9V4), rule("53", "tcp", false, quad9V4), rule("53", "udp", true, lan6),
        rule("53", "tcp", true, lan6), rule("853", "tcp", false, quad9V4), rule("853", "udp", false, quad9V4),
        rule("853", "tcp", true, lan6), rule("853", "udp", true, lan6)},
       "9.9.9.9,149.112.112.112", true},
      {"a port is dropped, a bracketed address skipped, allowed ranges open", portAndAllow,
       {rule("53", "udp", false, "0.0.0.0-126.255.255.255,128.0.0.0-192.0.2.0,192.0.2.2-198.51.99.255,198.51.101.0-255.255.255.255"),
        rule("53", "tcp", false, "0.0.0.0-126.255.255.255,128.0.0.0-192.0.2.0,192.0.2.2-198.51.99.255,198.51.101.0-255.255.255.255"),
        rule("53", "udp", true, "::2-2001:db8::52,2001:db8::54-" + kMax6),
        rule("53", "tcp", true, "::2-2001:db8::52,2001:db8::54-" + kMax6)},
       "192.0.2.1,198.51.100.0/24,2001:db8::53", false},
      {"the whole IPv4 family allowed leaves IPv6 rules only", everyV4,
       {rule("53", "udp", true, kAll6ButLocal), rule("53", "tcp", true, kAll6ButLocal), rule("853", "tcp", true, kAll6ButLocal),
        rule("853", "udp", true, kAll6ButLocal)},
       "192.0.2.1,0.0.0.0/0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = PlanFor(c.cfg);
    ASSERT_TRUE(plan) << plan.error().Message();
    EXPECT_EQ(plan->Rules, c.want);
    EXPECT_EQ(PrefixList(plan->Reachable), c.reachable);
    EXPECT_EQ(plan->LAN, c.lan);
  }
}

TEST(PlanFor, KnownDoHRules) {
  config::Config c;
  c.Upstream.Provider = "quad9";
  c.Egress.BlockKnownDoH = true;
  c.Egress.Allow = {"8.8.8.0/24", "2620:fe::fe"};
  auto plan = PlanFor(c);
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_EQ(plan->Rules.size(), 6u);
  const Rule& v4 = plan->Rules[4];
  const Rule& v6 = plan->Rules[5];
  EXPECT_EQ(v4.Name, "Brisel DNS egress: port 443 tcp (IPv4)");
  EXPECT_EQ(v6.Name, "Brisel DNS egress: port 443 tcp (IPv6)");
  EXPECT_EQ(v4.Why, kWhy443);
  // Provider addresses first, in table order, the upstream's own left out.
  EXPECT_TRUE(v4.RemoteIP.starts_with("1.1.1.1,1.0.0.1,1.1.1.2,1.0.0.2,1.1.1.3,1.0.0.3,9.9.9.10,")) << v4.RemoteIP;
  const std::string list4 = "," + v4.RemoteIP + ",";
  const std::string list6 = "," + v6.RemoteIP + ",";
  EXPECT_EQ(list4.find(",9.9.9.9,"), std::string::npos);
  EXPECT_EQ(list4.find(",149.112.112.112,"), std::string::npos);
  // A range that holds a table address does not exempt it; a single one does.
  EXPECT_NE(list4.find(",8.8.8.8,"), std::string::npos);
  EXPECT_EQ(list6.find(",2620:fe::fe,"), std::string::npos);
  EXPECT_NE(list6.find(",2620:fe::9,"), std::string::npos);
  EXPECT_EQ(std::ranges::count(v6.RemoteIP, ','), 40);  // 42 table addresses less one exempt
}

TEST(DoHPrefixes, TableAndOrder) {
  const auto& table = KnownDoHAddresses();
  ASSERT_EQ(table.size(), 64u);
  EXPECT_EQ(std::ranges::count_if(table, [](const std::string& a) { return a.find(':') == std::string::npos; }), 22);
  const std::vector<Prefix> all = DoHPrefixes({});
  // Each address once, the providers' addresses first.
  for (size_t i = 0; i < all.size(); i++) {
    EXPECT_EQ(std::count(all.begin(), all.end(), all[i]), 1) << all[i].String();
  }
  std::vector<std::string> plain;
  for (const auto& p : providers::All()) plain.insert(plain.end(), p.Plain.begin(), p.Plain.end());
  Prefix first;
  ASSERT_TRUE(HostPrefix(plain.front(), &first));
  EXPECT_EQ(all.front(), first);
  EXPECT_EQ(std::ranges::count_if(all, [](const Prefix& p) { return p.v6; }), 42);
}

// IPv4-mapped IPv6 addresses are IPv4 addresses: an upstream or an allowed
// entry written that way opens the IPv4 address, not an IPv6 one.
TEST(PlanFor, MappedAddressesCountAsIPv4) {
  struct Case {
    std::string name;
    std::vector<std::string> bootstrap, allow;
    std::string reachable, v4, v6;
  };
  const Case cases[] = {
      {"mapped upstream", {"::ffff:192.0.2.1"}, {}, "192.0.2.1",
       "0.0.0.0-126.255.255.255,128.0.0.0-192.0.2.0,192.0.2.2-255.255.255.255", kAll6ButLocal},
      {"mapped upstream with a zone", {"::ffff:c000:201%eth0"}, {}, "192.0.2.1",
       "0.0.0.0-126.255.255.255,128.0.0.0-192.0.2.0,192.0.2.2-255.255.255.255", kAll6ButLocal},
      {"mapped allowed range", {"192.0.2.1"}, {"::ffff:10.0.0.0/104"}, "192.0.2.1,10.0.0.0/8",
       "0.0.0.0-9.255.255.255,11.0.0.0-126.255.255.255,128.0.0.0-192.0.2.0,192.0.2.2-255.255.255.255", kAll6ButLocal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config cfg = custom(c.bootstrap);
    cfg.Egress.Allow = c.allow;
    auto plan = PlanFor(cfg);
    ASSERT_TRUE(plan) << plan.error().Message();
    EXPECT_EQ(PrefixList(plan->Reachable), c.reachable);
    ASSERT_EQ(plan->Rules.size(), 4u);
    EXPECT_EQ(plan->Rules[0].RemoteIP, c.v4);
    EXPECT_EQ(plan->Rules[2].RemoteIP, c.v6);
  }
  // And a mapped upstream is exempt from the port-443 rule like its IPv4 form.
  config::Config cfg = custom({"::ffff:9.9.9.9"});
  cfg.Egress.BlockKnownDoH = true;
  auto plan = PlanFor(cfg);
  ASSERT_TRUE(plan);
  EXPECT_EQ(("," + plan->Rules[4].RemoteIP + ",").find(",9.9.9.9,"), std::string::npos);
}

TEST(PlanFor, Failures) {
  struct Case {
    std::string name;
    config::Config cfg;
    std::string want;
  };
  config::Config unknown;
  unknown.Upstream.Provider = "nope";
  config::Config badAllow = custom({"192.0.2.1"});
  badAllow.Egress.Allow = {"router"};
  const Case cases[] = {
      {"custom upstream without bootstrap", custom({}),
       "the DNS egress lockdown needs to know which addresses Brisel itself reaches, and the custom upstream "
       "\"https://dns.example/dns-query\" names no address it can read; set upstream.bootstrap"},
      {"only unusable bootstrap entries", custom({"[2001:db8::1]:53", "dns.example"}),
       "the DNS egress lockdown needs to know which addresses Brisel itself reaches, and the custom upstream "
       "\"https://dns.example/dns-query\" names no address it can read; set upstream.bootstrap"},
      {"unknown provider", unknown, "unknown provider \"nope\""},
      {"an allowed entry that is no range", badAllow,
       "egress.allow entry \"router\" is neither an address nor a range like 10.0.0.0/8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = PlanFor(c.cfg);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().Message(), c.want);
  }
}

TEST(Plan, Residual) {
  struct Case {
    std::string name;
    Plan plan;
    std::string want;
  };
  const Case cases[] = {
      {"nothing reachable", Plan{}, "a resolver at an address Brisel does not know about is not covered"},
      {"upstreams and the local network", Plan{{}, prefixes({"9.9.9.9", "10.0.0.0/8"}), true},
       "any program on this machine can still reach 9.9.9.9,10.0.0.0/8 on DNS ports, because a Windows firewall "
       "block cannot exempt one program; DNS to this machine's own network is allowed, which includes the router; "
       "a resolver at an address Brisel does not know about is not covered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.plan.Residual(), c.want);
  }
}

TEST(BlocksOtherResolvers, ByTransport) {
  struct Case {
    std::string name;
    config::Egress e;
    std::string transport;
    bool want;
  };
  const Case cases[] = {
      {"off blocks nothing", {false, false, {}, true, true}, "plain", false},
      {"plain DNS whenever on", {true, false, {}, false, false}, "plain", true},
      {"DoH only with known DoH blocked", {true, false, {}, true, false}, "doh", false},
      {"DoH with known DoH blocked", {true, false, {}, false, true}, "doh", true},
      {"DoT with DoT blocked", {true, false, {}, true, false}, "dot", true},
      {"DoT without", {true, false, {}, false, true}, "dot", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BlocksOtherResolvers(c.e, c.transport), c.want);
  }
}

}  // namespace
}  // namespace brisel::egress
