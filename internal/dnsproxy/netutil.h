// Socket helpers shared by the plain upstream, the bootstrap resolvers and
// the probes: address parsing, and blocking UDP and TCP exchanges with a
// deadline, each socket owned by an RAII handle.
// Thread safety: pure functions; each call uses its own socket.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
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

// A socket address's IP bytes (4 or 16) as raw points to them; its port.
size_t PeerBytes(const sockaddr_storage& a, const void** raw);
uint16_t PortOf(const sockaddr_storage& a);
// Whether two socket addresses have the same family, IP and port.
bool SameAddr(const sockaddr_storage& a, const sockaddr_storage& b);
// Whether a socket address's IP is a loopback address.
bool IsLoopback(const sockaddr_storage& a);

// A socket address from an IP literal and a port.
[[nodiscard]] Result<sockaddr_storage> SockAddr(std::string_view ip, uint16_t port, socklen_t* len);

// Waits until fd is ready for events (POLLIN, POLLOUT) or the deadline
// passes. Errors: "i/o timeout", "poll: <cause>".
[[nodiscard]] Status WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline);

// One UDP exchange with ip:port. The answer must match the query's ID and
// question; other datagrams are ignored until the deadline.
[[nodiscard]] Result<Packet> ExchangeUDP(const std::string& ip, uint16_t port, const Packet& query,
                                         Duration timeout);
// One TCP exchange (two-byte length prefix).
[[nodiscard]] Result<Packet> ExchangeTCP(const std::string& ip, uint16_t port, const Packet& query,
                                         Duration timeout);

}  // namespace brisel::dnsproxy
