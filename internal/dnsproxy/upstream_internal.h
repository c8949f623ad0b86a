// Constructors of the concrete upstreams (plain in upstream.cpp, DoT in
// dot.cpp, DoH in doh.cpp), used by AddressToUpstream. They share only
// Endpoint (endpoint.h), so none of the three needs another's internals.
// Thread safety: the upstreams they make are safe for concurrent use.
#pragma once

#include "internal/dnsproxy/endpoint.h"
#include "internal/dnsproxy/upstream.h"

namespace brisel::dnsproxy {

UpstreamPtr NewPlainUpstream(std::string addr, Endpoint ep, bool tcp_only, Duration timeout);
[[nodiscard]] Result<UpstreamPtr> NewDoTUpstream(std::string addr, Endpoint ep,
                                                const UpstreamOptions& opts);
[[nodiscard]] Result<UpstreamPtr> NewDoHUpstream(std::string addr, std::string url, Endpoint ep,
                                                const UpstreamOptions& opts);

}  // namespace brisel::dnsproxy
