// The DNS egress lockdown: outbound firewall block rules that stop programs
// reaching any resolver but Brisel's own upstreams. Plain DNS (53, udp and
// tcp) to every address outside loopback, the upstreams, the owner's
// allowed ranges and (when asked) the local network; the same for DNS over
// TLS and QUIC (853) when asked; HTTPS (tcp 443) to the addresses of known
// public DNS-over-HTTPS resolvers when asked. The plan is pure computation
// from the settings; Apply, Remove and Inspect drive the firewall through
// netsh and touch only rules whose name holds kRulePrefix.
// Thread safety: no state of its own; every function may run on any task.
// Firewall changes are machine-wide, so callers run Apply and Remove one at
// a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/config.h"

namespace brisel::egress {

// Marks a firewall rule as this package's own.
inline constexpr std::string_view kRulePrefix = "Brisel DNS egress: ";

// One outbound block rule, every field as netsh takes it.
struct Rule {
  std::string Name;        // ruleName: "Brisel DNS egress: port 53 udp (IPv4)"
  std::string Protocol;    // "udp" or "tcp"
  std::string RemotePort;  // "53", "853" or "443"
  std::string RemoteIP;    // addresses, ranges (a-b) and prefixes, joined by "," without blanks
  std::string Why;         // a sentence for people
  bool operator==(const Rule&) const = default;
};

// One address of either family, kept as the prefix of that single address.
using Prefix = config::IPPrefix;

// Two addresses of one family, From not after To.
struct Range {
  Prefix From, To;  // both single-address prefixes
  // The address alone when From equals To, else "<from>-<to>".
  std::string String() const;
  bool operator==(const Range&) const = default;
};

// What the settings ask for.
struct Plan {
  std::vector<Rule> Rules;    // in the order Build gives
  std::vector<Prefix> Reachable;  // upstream prefixes, then the owner's allowed ones
  bool LAN = false;           // the local-network prefixes are allowed

  // What the lockdown does not cover, in words; clauses joined by "; ".
  std::string Residual() const;
};

// The plan for the settings' upstream and egress sections (egress.enabled is
// not consulted: the caller decides whether to apply it). Errors: those of
// UpstreamPrefixes and of the egress section's Prefixes, unchanged.
[[nodiscard]] Result<Plan> PlanFor(const config::Config& c);

// The single-address prefixes of the resolvers the engine reaches: the
// provider's plain addresses; or for a custom upstream, the custom address
// itself when it is written as an address (scheme, path and an IPv4 port
// dropped) and the bootstrap list. An IPv4 address with a port is taken
// without it; texts that do not parse are skipped; IPv4-mapped IPv6
// addresses become IPv4. Errors: the provider look-up's, unchanged; "the
// DNS egress lockdown needs to know which addresses Brisel itself reaches,
// and the provider {:?} has none recorded"; "..., and the custom upstream
// {:?} names no address it can read; set upstream.bootstrap".
[[nodiscard]] Result<std::vector<Prefix>> UpstreamPrefixes(const config::Config& c);

// The plan from its parts; rules in the order 53 udp/tcp IPv4, 53 udp/tcp
// IPv6, 853 tcp/udp IPv4, 853 tcp/udp IPv6, 443 tcp IPv4, 443 tcp IPv6, a
// family with nothing to block having no rule.
Plan Build(const std::vector<Prefix>& upstream, const std::vector<Prefix>& allowed, bool allowLAN,
           bool blockDoT, bool blockKnownDoH);

// Whether the lockdown, as configured, cuts off a resolver reached over the
// transport ("doh", "dot", anything else counts as plain DNS).
bool BlocksOtherResolvers(const config::Egress& e, std::string_view transport);

// The single-address prefixes for the port-443 rules: every provider's plain
// addresses in table order, then KnownDoHAddresses, each once, less the
// exempt prefixes that cover exactly one address.
std::vector<Prefix> DoHPrefixes(const std::vector<Prefix>& exempt);

// The fixed table of public resolvers that answer DNS over HTTPS: 22 IPv4
// addresses, then 42 IPv6.
const std::vector<std::string>& KnownDoHAddresses();

// The ranges of one family that no given prefix covers, ascending; the
// single unspecified address (0.0.0.0 or ::) alone is dropped.
std::vector<Range> Complement(const std::vector<Prefix>& prefixes, bool v6);

// Ranges joined by ","; prefixes joined by ",", a single address bare and
// any other as address/length.
std::string RangeList(const std::vector<Range>& ranges);
std::string PrefixList(const std::vector<Prefix>& prefixes);

// The prefix of one address text (an IPv6 zone dropped, an IPv4-mapped
// address turned into IPv4); false when the text is not an address.
bool HostPrefix(std::string_view text, Prefix* out);
// The prefix with an IPv4-mapped IPv6 network (::ffff:0:0/96 or longer)
// turned into its IPv4 form; any other unchanged.
Prefix Unmapped(Prefix p);

// The netsh arguments that add the rule.
std::vector<std::string> AddArgs(const Rule& r);

// Installs the plan's rules and removes this package's other rules. The
// rules already in the firewall are listed first, and only those are
// deleted before their replacement is added, so nothing depends on the
// language of netsh's "no rules match". Errors: the listing's and the
// removal's unchanged (nothing added then); a deletion's unchanged; "adding
// the rule for port {}/{}: <cause>" (rules added before it stay).
[[nodiscard]] Status Apply(const Context& ctx, const Plan& plan);

// Adds the plan's rules missing from the firewall, and changes no rule that
// stands: for putting back a lockdown that is another's to write. *added
// (when given) counts those added. Errors: the listing's; "adding the rule
// for port {}/{}: <cause>" (rules added before it stay).
[[nodiscard]] Status AddMissing(const Context& ctx, const Plan& plan, int* added = nullptr);

// Removes every rule of this package; *removed (when given) counts those
// that went, also beside an error. Errors: the listing's; the failed
// deletions joined (the others still happen).
[[nodiscard]] Status Remove(const Context& ctx, int* removed = nullptr);

// The names of this package's outbound rules now in the firewall.
[[nodiscard]] Result<std::vector<std::string>> Inspect(const Context& ctx);

}  // namespace brisel::egress
