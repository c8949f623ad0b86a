// The machine's network adapters as the DNS takeover sees them: each with
// the DNS servers it uses now and the ones configured statically, whether it
// can be taken over (up, not loopback, with a unicast address), and the two
// changes made to one address family of one adapter through netsh (a list of
// static servers, or back to DHCP). Addresses are kept as their standard
// text, IPv4-mapped IPv6 addresses unmapped.
// Thread safety: no state; safe for concurrent use. Each netsh run is its
// own process bounded by 20 s.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace brisel::netcfg {

// One address family as the DNS changes see it.
struct Family {
  std::string_view netsh;     // "ipv4" or "ipv6"
  std::string_view Loopback;  // "127.0.0.1" or "::1"
  bool V6 = false;
  std::string String() const { return std::string(netsh); }
};
// The two families, always walked in this order: ipv4, ipv6.
const std::array<Family, 2>& Families();

// The registry's NameServer value of one family as it was found, so that it
// can be given back in the same form: the separators it used (blanks or
// commas), and no value at all where there was none.
struct NameServerText {
  bool Present = false;  // the value existed
  std::string Text;      // its text when present
  bool operator==(const NameServerText&) const = default;
};

struct Adapter {
  std::string GUID;  // "{...}"; compared without regard to case
  std::string Name;
  std::string Description;
  std::vector<std::string> EffectiveV4, EffectiveV6;  // in effect now, usable ones only
  std::vector<std::string> StaticV4, StaticV6;        // the NameServer values
  // The NameServer values as text; nullopt when one is there but is not text.
  std::optional<NameServerText> FoundV4, FoundV6;
  uint32_t Index = 0;
  uint64_t Luid = 0;
  bool Up = false;
  bool Loopback = false;
  bool HasUnicast = false;

  bool Eligible() const { return Up && !Loopback && HasUnicast; }
  bool StaticallyConfigured(const Family& f) const { return !(f.V6 ? StaticV6 : StaticV4).empty(); }
  const std::vector<std::string>& Effective(const Family& f) const { return f.V6 ? EffectiveV6 : EffectiveV4; }
  const std::vector<std::string>& Static(const Family& f) const { return f.V6 ? StaticV6 : StaticV4; }
  const std::optional<NameServerText>& Found(const Family& f) const { return f.V6 ? FoundV6 : FoundV4; }
  // "{} (index {})".
  std::string String() const;
};

// Every adapter in the system's order. Errors: "enumerating adapters:
// <cause>", "enumerating adapters: buffer kept growing".
[[nodiscard]] Result<std::vector<Adapter>> List();
// The eligible adapters of the list, in order.
std::vector<Adapter> Eligible(const std::vector<Adapter>& all);

// Makes addrs, in order, the family's static servers of the adapter: one
// "set dnsservers" and one "add dnsservers ... index=<n>" per further
// address; stops at the first failure. Errors: "setting {} DNS on {}: no
// addresses given", "setting primary {} DNS on {}: <cause>", "adding {} DNS
// {} on {}: <cause>".
[[nodiscard]] Status SetServers(const Context& ctx, const Family& f, const Adapter& a,
                                const std::vector<std::string>& addrs);
// The family's servers from DHCP again. Error: "resetting {} DNS on {} to
// DHCP: <cause>".
[[nodiscard]] Status ResetToDHCP(const Context& ctx, const Family& f, const Adapter& a);

// Writes the family's NameServer value of the adapter with this GUID as
// given (removed when not present): the servers the machine keeps for it,
// which an unplugged adapter takes up when it returns. An adapter whose
// key is gone is left alone. Error: "writing the
// {} DNS servers kept for {}: <cause>".
[[nodiscard]] Status PutNameServer(const Family& f, const std::string& guid, const NameServerText& t);

// Whether the process may change adapters (administrator rights).
bool IsElevated();
// Empties the DNS client cache.
[[nodiscard]] Status FlushResolverCache();

// netsh with a 20-second limit. Errors: "netsh {args}: <cause>: <output>",
// or without ": <output>" when netsh printed nothing.
[[nodiscard]] Status netsh(const Context& ctx, const std::vector<std::string>& args);

// Address text in standard form (IPv4-mapped unmapped; a zone kept), or
// nullopt when the text is no address.
std::optional<std::string> parseAddr(std::string_view text);
// The addresses of a NameServer text: fields split at commas, blanks and
// semicolons, trimmed, unparsable ones skipped.
std::vector<std::string> parseAddrList(std::string_view text);
// False for 0.0.0.0, :: and fec0::/10 (the old site-local resolvers).
bool usableDNSAddr(std::string_view addr);
// 127.0.0.0/8 or ::1.
bool isLoopback(std::string_view addr);

}  // namespace brisel::netcfg
