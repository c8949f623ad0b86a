// Test support only: the simulated machine of the DNS takeover tests, with
// three adapters besides the loopback pseudo-interface: "Ethernet" (up, DNS
// from DHCP), "Wi-Fi" (down) and "Office LAN" (up, static servers for both
// families), and a small UDP DNS server on loopback for probes.
// Thread safety: confined to the test's thread; the server answers on its own.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "internal/base/file.h"
#include "internal/dnsproxy/wire.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/script.h"

namespace brisel::netcfg::testing {

inline constexpr char kStaticGUID[] = "{A1B2C3D4-0000-4000-8000-00000000BEEF}";
inline constexpr char kDhcpGUID[] = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";

// Adds "Office LAN" (static 192.0.2.53, 192.0.2.54 and 2001:db8::53) to a
// fresh machine. Returns false when the machine refused.
inline bool SetUpMachine() {
  platform::script::AdapterSetup lan;
  lan.guid = kStaticGUID;
  lan.name = "Office LAN";
  lan.description = "Realtek PCIe GbE";
  lan.index = 17;
  lan.ipv6_index = 17;
  lan.luid = uint64_t{6} << 48 | uint64_t{2} << 24;
  lan.up = true;
  lan.unicast = {"10.1.2.3", "fe80::2"};
  lan.dhcp_v4 = {"10.1.2.1"};
  lan.static_v4 = {"192.0.2.53", "192.0.2.54"};
  lan.static_v6 = {"2001:db8::53"};
  return static_cast<bool>(platform::script::PutAdapter(lan));
}

// The adapter of this GUID as set up now (an empty record when none).
inline platform::script::AdapterSetup AdapterByGUID(const std::string& guid) {
  auto all = platform::script::Adapters();
  if (all) {
    for (const auto& a : *all) {
      if (a.guid == guid) return a;
    }
  }
  return {};
}

// A DNS server on 127.0.0.1 that answers every query with `rcode` while
// answering is on (and drops queries while it is off).
class TinyDNS {
 public:
  explicit TinyDNS(int rcode) : rcode_(rcode), fd_(dnstest::LoopbackUDP(&port_)) {
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  uint16_t Port() const { return port_; }
  void SetAnswering(bool on) { answering_ = on; }
  int Queries() const { return queries_; }

 private:
  void serve(std::stop_token stop) {
    timeval tv{0, 50 * 1000};
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    uint8_t buf[1500];
    while (!stop.stop_requested()) {
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 12) continue;
      queries_++;
      if (!answering_) continue;
      buf[2] |= 0x80;
      buf[3] = static_cast<uint8_t>((buf[3] & 0xF0) | 0x80 | rcode_);
      sendto(fd_.get(), buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int rcode_;
  uint16_t port_ = 0;
  UniqueFd fd_;
  std::atomic<bool> answering_{true};
  std::atomic<int> queries_{0};
  std::jthread thread_;
};

}  // namespace brisel::netcfg::testing
