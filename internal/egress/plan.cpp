// The lockdown's plan: which remote addresses each rule blocks.
#include <arpa/inet.h>

#include <algorithm>

#include "internal/base/text.h"
#include "internal/egress/egress.h"
#include "internal/providers/providers.h"

namespace brisel::egress {
namespace {

using U128 = unsigned __int128;

// The prefix of the text "address/bits", valid by construction.
Prefix constant(std::string_view addr, int bits) {
  Prefix p;
  HostPrefix(addr, &p);
  p.bits = bits;
  return p;
}

std::vector<Prefix> loopback() { return {constant("127.0.0.0", 8), constant("::1", 128)}; }

std::vector<Prefix> localNetwork() {
  return {constant("10.0.0.0", 8),     constant("172.16.0.0", 12), constant("192.168.0.0", 16),
          constant("169.254.0.0", 16), constant("fc00::", 7),      constant("fe80::", 10)};
}

// The host part of one upstream line as the resolver takes it: a scheme
// ("udp://", "tls://", "https://") and a path dropped, the port left on
// for the caller ("1.1.1.1:53", "tls://9.9.9.9:853", "https://1.1.1.1/dns-query").
std::string_view upstreamHost(std::string_view line) {
  if (size_t scheme = line.find("://"); scheme != std::string_view::npos) line.remove_prefix(scheme + 3);
  return line.substr(0, line.find('/'));
}

int familyBits(bool v6) { return v6 ? 128 : 32; }

// The address as a number of its family's width.
U128 number(const Prefix& p) {
  U128 n = 0;
  const int len = p.v6 ? 16 : 4;
  for (int i = 0; i < len; i++) n = (n << 8) | p.addr[i];
  return n;
}

Prefix address(U128 n, bool v6) {
  Prefix p;
  p.v6 = v6;
  p.bits = familyBits(v6);
  const int len = v6 ? 16 : 4;
  for (int i = len - 1; i >= 0; i--) {
    p.addr[i] = static_cast<uint8_t>(n & 0xFF);
    n >>= 8;
  }
  return p;
}

U128 hostMask(int hostBits) { return hostBits >= 128 ? ~U128(0) : (U128(1) << hostBits) - 1; }

// The prefix's address with every host bit set.
U128 lastOf(const Prefix& p) { return number(p) | hostMask(familyBits(p.v6) - p.bits); }

std::string addressText(const Prefix& p) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(p.v6 ? AF_INET6 : AF_INET, p.addr, buf, sizeof buf);
  return buf;
}

// A range is worth a rule unless it is the unspecified address alone.
bool usable(const Range& r) { return !(r.From == r.To && number(r.From) == 0); }

struct Service {
  const char* port;
  std::vector<const char*> protocols;
  const char* why;
};

std::string ruleName(std::string_view port, std::string_view protocol, bool v6) {
  return fmt::format("{}port {} {} ({})", kRulePrefix, port, protocol, v6 ? "IPv6" : "IPv4");
}

void append(std::vector<Prefix>* to, const std::vector<Prefix>& from) { to->insert(to->end(), from.begin(), from.end()); }

}  // namespace

std::string Range::String() const {
  if (From == To) return addressText(From);
  return addressText(From) + "-" + addressText(To);
}

std::string Plan::Residual() const {
  std::vector<std::string> parts;
  if (!Reachable.empty()) {
    parts.push_back(fmt::format("any program on this machine can still reach {} on DNS ports, because a Windows "
                                "firewall block cannot exempt one program",
                                PrefixList(Reachable)));
  }
  if (LAN) parts.emplace_back("DNS to this machine's own network is allowed, which includes the router");
  parts.emplace_back("a resolver at an address Brisel does not know about is not covered");
  return JoinStrings(parts, "; ");
}

Prefix Unmapped(Prefix p) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (!p.v6 || p.bits < 96 || !std::equal(kMapped, kMapped + 12, p.addr)) return p;
  Prefix v4;
  std::copy(p.addr + 12, p.addr + 16, v4.addr);
  v4.bits = p.bits - 96;
  return v4;
}

bool HostPrefix(std::string_view text, Prefix* out) {
  std::string s(text);
  Prefix p;
  if (inet_pton(AF_INET, s.c_str(), p.addr) == 1) {
    p.bits = 32;
  } else {
    if (size_t pct = s.find('%'); pct != std::string::npos) s.resize(pct);
    if (inet_pton(AF_INET6, s.c_str(), p.addr) != 1) return false;
    p.v6 = true;
    p.bits = 128;
  }
  *out = Unmapped(p);
  return true;
}

std::vector<Range> Complement(const std::vector<Prefix>& prefixes, bool v6) {
  const int bits = familyBits(v6);
  const U128 spanLast = hostMask(bits);
  std::vector<Prefix> kept;
  for (const Prefix& given : prefixes) {
    if (given.v6 != v6 || given.bits < 0 || given.bits > bits) continue;
    Prefix p = address(number(given) & ~hostMask(bits - given.bits), v6);
    p.bits = given.bits;
    kept.push_back(p);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Prefix& a, const Prefix& b) { return number(a) < number(b); });
  std::vector<Range> out;
  auto push = [&](U128 from, U128 to) {
    Range r{address(from, v6), address(to, v6)};
    if (usable(r)) out.push_back(r);
  };
  U128 cursor = 0;
  for (const Prefix& p : kept) {
    const U128 first = number(p);
    const U128 last = lastOf(p);
    if (last < cursor) continue;  // inside what came before
    if (cursor < first) push(cursor, first - 1);
    if (last == spanLast) return out;
    cursor = std::max(cursor, last + 1);
  }
  push(cursor, spanLast);
  return out;
}

std::string RangeList(const std::vector<Range>& ranges) {
  std::vector<std::string> parts;
  for (const Range& r : ranges) parts.push_back(r.String());
  return JoinStrings(parts, ",");
}

std::string PrefixList(const std::vector<Prefix>& prefixes) {
  std::vector<std::string> parts;
  for (const Prefix& p : prefixes) {
    parts.push_back(p.bits == familyBits(p.v6) ? addressText(p) : fmt::format("{}/{}", addressText(p), p.bits));
  }
  return JoinStrings(parts, ",");
}

bool BlocksOtherResolvers(const config::Egress& e, std::string_view transport) {
  if (!e.Enabled) return false;
  if (transport == providers::kDoH) return e.BlockKnownDoH;
  if (transport == providers::kDoT) return e.BlockDoT;
  return true;
}

std::vector<Prefix> DoHPrefixes(const std::vector<Prefix>& exempt) {
  std::vector<Prefix> singles;
  for (const Prefix& p : exempt) {
    if (p.bits == familyBits(p.v6)) singles.push_back(p);
  }
  std::vector<std::string> candidates;
  for (const providers::Provider& p : providers::All()) candidates.insert(candidates.end(), p.Plain.begin(), p.Plain.end());
  const auto& table = KnownDoHAddresses();
  candidates.insert(candidates.end(), table.begin(), table.end());
  std::vector<Prefix> out;
  for (const std::string& text : candidates) {
    Prefix p;
    if (!HostPrefix(TrimSpace(text), &p)) continue;
    if (std::ranges::find(singles, p) != singles.end() || std::ranges::find(out, p) != out.end()) continue;
    out.push_back(p);
  }
  return out;
}

Plan Build(const std::vector<Prefix>& upstream, const std::vector<Prefix>& allowed, bool allowLAN, bool blockDoT,
           bool blockKnownDoH) {
  std::vector<Prefix> open = loopback();
  append(&open, upstream);
  append(&open, allowed);
  if (allowLAN) append(&open, localNetwork());
  Plan plan;
  plan.Reachable = upstream;
  append(&plan.Reachable, allowed);
  plan.LAN = allowLAN;

  std::vector<Service> services = {{"53", {"udp", "tcp"}, "plain DNS to any resolver but Brisel"}};
  if (blockDoT) services.push_back({"853", {"tcp", "udp"}, "DNS-over-TLS and DNS-over-QUIC"});
  for (const Service& s : services) {
    for (bool v6 : {false, true}) {
      const std::vector<Range> ranges = Complement(open, v6);
      if (ranges.empty()) continue;
      const std::string remote = RangeList(ranges);
      for (const char* proto : s.protocols) plan.Rules.push_back({ruleName(s.port, proto, v6), proto, s.port, remote, s.why});
    }
  }
  if (blockKnownDoH) {
    const std::vector<Prefix> doh = DoHPrefixes(plan.Reachable);
    for (bool v6 : {false, true}) {
      std::vector<Prefix> family;
      std::ranges::copy_if(doh, std::back_inserter(family), [v6](const Prefix& p) { return p.v6 == v6; });
      if (family.empty()) continue;
      plan.Rules.push_back({ruleName("443", "tcp", v6), "tcp", "443", PrefixList(family),
                            "DNS-over-HTTPS straight to a resolver's address"});
    }
  }
  return plan;
}

Result<std::vector<Prefix>> UpstreamPrefixes(const config::Config& c) {
  std::vector<std::string> texts = c.Upstream.Bootstrap;
  if (c.Upstream.Custom.empty()) {
    auto p = providers::ByID(c.Upstream.Provider);
    if (!p) return Fail(p.error());
    texts = p->Plain;
  } else {
    // A custom upstream written as an address is itself what the engine
    // reaches; one written as a name is reached through the bootstrap list.
    for (const std::string& line : Fields(c.Upstream.Custom)) texts.emplace_back(upstreamHost(line));
  }
  std::vector<Prefix> out;
  for (const std::string& entry : texts) {
    std::string_view s = TrimSpace(entry);
    // An IPv4 address with a port; a bracketed IPv6 one does not parse.
    if (std::ranges::count(s, ':') == 1) s = s.substr(0, s.find(':'));
    Prefix p;
    if (HostPrefix(s, &p) && std::ranges::find(out, p) == out.end()) out.push_back(p);
  }
  if (!out.empty()) return out;
  if (c.Upstream.Custom.empty()) {
    return Fail(Errorf("the DNS egress lockdown needs to know which addresses Brisel itself reaches, and the provider "
                       "{} has none recorded",
                       Quote(c.Upstream.Provider)));
  }
  return Fail(Errorf("the DNS egress lockdown needs to know which addresses Brisel itself reaches, and the custom "
                     "upstream {} names no address it can read; set upstream.bootstrap",
                     Quote(c.Upstream.Custom)));
}

Result<Plan> PlanFor(const config::Config& c) {
  auto upstream = UpstreamPrefixes(c);
  if (!upstream) return Fail(upstream.error());
  auto allowed = c.Egress.Prefixes();
  if (!allowed) return Fail(allowed.error());
  // The owner may write an IPv4 range in its mapped IPv6 form; it means
  // the IPv4 range, which is what the firewall sees.
  for (Prefix& p : *allowed) p = Unmapped(p);
  return Build(*upstream, *allowed, c.Egress.AllowLAN, c.Egress.BlockDoT, c.Egress.BlockKnownDoH);
}

}  // namespace brisel::egress
