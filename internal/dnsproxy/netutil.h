// Socket helpers shared by the plain upstream, the bootstrap resolvers and
// the probes: address parsing, and blocking UDP and TCP exchanges with a
// deadline, each socket owned by an RAII handle.
// Thread safety: pure functions; each call uses its own socket.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/dnsproxy/upstream.h"
#include "internal/dnsproxy/wire.h"

namespace brisel::dnsproxy {

struct HostPort {
  std::string host;  // IPv6 without brackets
  uint16_t port = 0;
};

// Splits "host", "host:port", "[v6]", "[v6]:port" and a bare IPv6 address.
[[nodiscard]] Result<HostPort> SplitHostPort(std::string_view s, uint16_t default_port);
// "ip:port", with brackets around IPv6.
std::string JoinHostPort(std::string_view host, uint16_t port);
bool IsIP(std::string_view s);
bool IsLoopbackIP(std::string_view s);

// A socket address from an IP literal and a port.
[[nodiscard]] Result<sockaddr_storage> SockAddr(std::string_view ip, uint16_t port, socklen_t* len);

// One UDP exchange with ip:port. The answer must match the query's ID and
// question; other datagrams are ignored until the deadline.
[[nodiscard]] Result<Packet> ExchangeUDP(const std::string& ip, uint16_t port, const Packet& query,
                                         Duration timeout);
// One TCP exchange (two-byte length prefix).
[[nodiscard]] Result<Packet> ExchangeTCP(const std::string& ip, uint16_t port, const Packet& query,
                                         Duration timeout);

}  // namespace brisel::dnsproxy
