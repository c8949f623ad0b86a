// The firewall side of routing browsers through the web filter: one outbound
// rule that blocks QUIC (UDP to port 443) so browsers fall back to TCP
// through the proxy. Every rule of the web filter carries kFirewallRulePrefix,
// by which it is found and removed.
// Thread safety: no state; the firewall is machine-wide and not locked, so
// callers serialise their changes (the router's lock).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brisel::webproxy {

inline constexpr std::string_view kFirewallRulePrefix = "Brisel web filter: ";
inline constexpr std::string_view kQUICRuleName = "Brisel web filter: block QUIC (forces browsers onto TCP)";

// The netsh arguments that add the QUIC rule.
std::vector<std::string> BlockQUICArgs();

// Removes every rule of the web filter, then adds the QUIC rule, so exactly
// one exists. Errors: UnblockQUIC's, "blocking QUIC: <cause>".
[[nodiscard]] Status BlockQUIC(const Context& ctx);

// Removes every outbound rule named with kFirewallRulePrefix; gives how many.
// Errors: "listing the firewall rules: <cause>", "removing {:?}: <cause>"
// (the count removed before it is the error's detail, As<int>).
[[nodiscard]] Result<int> UnblockQUIC(const Context& ctx);

}  // namespace brisel::webproxy
