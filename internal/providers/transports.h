// Which transports an upstream operator offers, as the interface's checks
// and settings screens ask: in the fixed order doh, dot, plain.
// Thread safety: pure functions; safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/providers/providers.h"

namespace brisel::providers {

// "doh" with a DNS-over-HTTPS address, "dot" with a DNS-over-TLS address,
// "plain" with plain addresses, in that order.
std::vector<std::string> Transports(const Provider& p);
// Whether the transport (exact text) is among Transports.
bool Supports(const Provider& p, std::string_view transport);
// The first of Transports, or nothing for an operator with no address.
std::optional<std::string> BestTransport(const Provider& p);

}  // namespace brisel::providers
