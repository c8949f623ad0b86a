// Network adapters and the DNS client as Windows reports them: the adapter
// table of GetAdaptersAddresses (with its buffer-too-small protocol) and the
// flush of the DNS client cache. An adapter's static DNS servers are the
// "NameServer" values under HKLM\SYSTEM\CurrentControlSet\Services\Tcpip
// (IPv4) and Tcpip6 (IPv6) "\Parameters\Interfaces\<GUID>" (read them with
// registry.h); they are changed with netsh (sysprog.h), which keeps the
// values and the table in step, as on Windows.
// Thread safety: safe for concurrent use, also across processes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace brisel::platform {

// Address families as Windows numbers them.
inline constexpr uint16_t kAfUnspec = 0;
inline constexpr uint16_t kAfInet = 2;
inline constexpr uint16_t kAfInet6 = 23;

// GetAdaptersAddresses flags (GAA_FLAG_*).
namespace adapter_flags {
inline constexpr uint32_t kSkipUnicast = 0x0001;
inline constexpr uint32_t kSkipAnycast = 0x0002;
inline constexpr uint32_t kSkipMulticast = 0x0004;
inline constexpr uint32_t kSkipDnsServer = 0x0008;
}  // namespace adapter_flags

// Interface types (IF_TYPE_*).
inline constexpr uint32_t kIfTypeEthernet = 6;
inline constexpr uint32_t kIfTypeLoopback = 24;
inline constexpr uint32_t kIfTypeWifi = 71;

enum class OperStatus : uint32_t { kUp = 1, kDown = 2 };

// A socket address as Windows hands it out: the raw bytes of a SOCKADDR_IN
// (16 bytes) or SOCKADDR_IN6 (28 bytes), the family in the first two bytes
// (little-endian). Other lengths and families occur and are for the caller
// to skip.
struct SocketAddress {
  std::string raw;
  // The family field (0 when shorter than two bytes).
  uint16_t Family() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};
// The socket address of an IPv4 or IPv6 address text; empty raw when the
// text is no address.
SocketAddress SocketAddressOf(std::string_view ip);
// The address text of a full-length IPv4 or IPv6 socket address ("" else).
std::string SocketAddressText(const SocketAddress& sa);

// One entry of the adapter table (IP_ADAPTER_ADDRESSES).
struct AdapterAddresses {
  std::string adapter_name;   // the GUID text, "{...}"
  std::string friendly_name;  // "Ethernet"
  std::string description;
  uint32_t if_index = 0;       // IPv4 interface index (0 without IPv4)
  uint32_t ipv6_if_index = 0;  // IPv6 interface index (0 without IPv6)
  uint64_t luid = 0;
  OperStatus oper_status = OperStatus::kDown;
  uint32_t if_type = 0;
  std::vector<SocketAddress> unicast;      // empty with kSkipUnicast
  std::vector<SocketAddress> dns_servers;  // the servers in use; empty with kSkipDnsServer
};

// The adapter table, in the system's order (GetAdaptersAddresses). family
// is kAfUnspec (both), kAfInet or kAfInet6; an adapter without an address
// of the family is left out. `buffer_size` is the size of the buffer the
// caller offers: when the table needs more, the call fails with 111
// (buffer overflow) and sets *needed to the size to offer next. Errors
// carry a WinError: 87 for another family, or what the system reports.
[[nodiscard]] Result<std::vector<AdapterAddresses>> GetAdaptersAddresses(uint16_t family, uint32_t flags,
                                                                         uint32_t buffer_size,
                                                                         uint32_t* needed);

// The port the DNS client sends its queries to: 53 on Windows, whose adapter
// settings name servers without a port. The simulated machine can be
// scripted to another (script::SetDnsClientPort), so tests run the engine
// as the machine's resolver on a high port.
uint16_t DnsClientPort();

// Empties the DNS client cache (DnsFlushResolverCache). Errors carry the
// WinError the system reports (31 when it gives none).
[[nodiscard]] Status FlushResolverCache();

}  // namespace brisel::platform
