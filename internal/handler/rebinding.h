// DNS rebinding protection: a public name that answers with an address on
// this network (private, loopback or link-local) is how a web page reaches
// into the local network, so the handler blocks such answers, except for
// the few services meant to resolve to local addresses.
// Thread safety: pure functions over fixed tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brisel::handler {

// The names whose answers may point into the local network (each covers
// its sub-names): remote-access names of a media server and of network
// storage, wildcard and local-development names, router login names.
std::span<const std::string_view> RebindingExceptions();

// Whether host (lower case, no trailing dot) is an exception or below one.
bool RebindingAllowed(std::string_view host);

// Whether host (lower case, no trailing dot) is a public name: it has an
// ICANN public suffix, is longer than it, and is not under ".arpa".
bool PublicName(const std::string& host);

// Whether an address (4 or 16 bytes; IPv4-mapped IPv6 counts as IPv4) is
// private, loopback or link-local unicast. The unspecified address is not.
bool OnThisNetwork(const uint8_t* addr, size_t len);

// The usual text form of an address (4 or 16 bytes).
std::string AddressText(const uint8_t* addr, size_t len);

}  // namespace brisel::handler
