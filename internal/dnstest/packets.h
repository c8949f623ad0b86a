// Test support for DNS tests that need messages no ordinary client sends:
// queries made of raw labels (a dot or odd bytes inside a label), names
// compressed through chains of pointers, OPT records of any kind, and a
// raw TCP client that frames messages and notices when the server closes.
// Header-only over the proxy's wire helpers, which every user links.
// Thread safety: pure functions; a RawTCP belongs to one test thread.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/file.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnsproxy/wire.h"

namespace brisel::dnstest {

using dnsproxy::Packet;

// A query for the name made of these raw labels; flags as given (RD by default).
inline Packet RawQuery(const std::vector<std::string>& labels, uint16_t type, uint16_t id,
                       uint16_t flags = 0x0100) {
  Packet p(dnsproxy::kHeaderSize, 0);
  dnsproxy::Put16(&p[0], id);
  dnsproxy::Put16(&p[2], flags);
  dnsproxy::Put16(&p[4], 1);
  for (const std::string& l : labels) {
    p.push_back(static_cast<uint8_t>(l.size()));
    p.insert(p.end(), l.begin(), l.end());
  }
  p.push_back(0);
  const uint8_t tail[4] = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1};
  p.insert(p.end(), tail, tail + 4);
  return p;
}

// A query whose question name reaches the labels through a chain of
// `pointers` compression pointers placed after the question.
inline Packet ChainedQuery(const std::vector<std::string>& labels, uint16_t type, uint16_t id,
                           int pointers) {
  Packet p(dnsproxy::kHeaderSize, 0);
  dnsproxy::Put16(&p[0], id);
  dnsproxy::Put16(&p[2], 0x0100);
  dnsproxy::Put16(&p[4], 1);
  const size_t chain = dnsproxy::kHeaderSize + 2 + 4;  // where the chain starts
  auto ptr = [&](size_t to) {
    p.push_back(static_cast<uint8_t>(0xC0 | (to >> 8)));
    p.push_back(static_cast<uint8_t>(to));
  };
  // The question's pointer is the first of the chain.
  ptr(pointers > 1 ? chain : chain + 2 * static_cast<size_t>(pointers - 1));
  const uint8_t tail[4] = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1};
  p.insert(p.end(), tail, tail + 4);
  for (int i = 1; i < pointers; i++) ptr(chain + 2 * static_cast<size_t>(i));
  for (const std::string& l : labels) {
    p.push_back(static_cast<uint8_t>(l.size()));
    p.insert(p.end(), l.begin(), l.end());
  }
  p.push_back(0);
  return p;
}

// Appends an OPT record (counted in the additional section).
inline void AddOpt(Packet& p, uint16_t udp_size, uint8_t version = 0, bool dnssec_ok = false) {
  const uint8_t opt[11] = {0, 0, 41, static_cast<uint8_t>(udp_size >> 8), static_cast<uint8_t>(udp_size),
                           0, version, static_cast<uint8_t>(dnssec_ok ? 0x80 : 0), 0, 0, 0};
  p.insert(p.end(), opt, opt + sizeof opt);
  dnsproxy::Put16(&p[10], static_cast<uint16_t>(dnsproxy::Get16(&p[10]) + 1));
}

// A query without a question that carries only a client cookie (an OPT
// record with one COOKIE option of 8 bytes), as a client sends to learn a
// server's cookie.
inline Packet CookieOnlyQuery(uint16_t id, const uint8_t (&cookie)[8]) {
  Packet p(dnsproxy::kHeaderSize, 0);
  dnsproxy::Put16(&p[0], id);
  dnsproxy::Put16(&p[2], 0x0100);
  dnsproxy::Put16(&p[10], 1);
  const uint8_t opt[15] = {0, 0, 41, 0x04, 0xD0, 0, 0, 0, 0, 0, 12, 0, 10, 0, 8};
  p.insert(p.end(), opt, opt + sizeof opt);
  p.insert(p.end(), cookie, cookie + 8);
  return p;
}

// A TCP client speaking length-prefixed DNS by hand.
class RawTCP {
 public:
  RawTCP(const std::string& ip, uint16_t port, int rcvbuf = 0) {
    socklen_t len = 0;
    auto sa = dnsproxy::SockAddr(ip, port, &len);
    if (!sa) return;
    fd_ = UniqueFd(::socket(sa->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (rcvbuf > 0) ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&*sa), len) != 0) fd_ = UniqueFd();
  }
  bool Ok() const { return fd_.get() >= 0; }
  bool SendRaw(const std::vector<uint8_t>& bytes) {
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Shuts the write side (a half-close): the server reads the end of the
  // stream after what was sent, and can still answer.
  bool ShutWrite() { return ::shutdown(fd_.get(), SHUT_WR) == 0; }
  bool Send(const Packet& msg) {
    std::vector<uint8_t> b(2);
    dnsproxy::Put16(b.data(), static_cast<uint16_t>(msg.size()));
    b.insert(b.end(), msg.begin(), msg.end());
    return SendRaw(b);
  }
  // The next answer, or nothing when the server closed or time ran out.
  std::optional<Packet> Read(std::chrono::milliseconds wait) {
    uint8_t len[2];
    if (!ReadN(len, 2, wait)) return std::nullopt;
    Packet p(dnsproxy::Get16(len));
    if (!ReadN(p.data(), p.size(), wait)) return std::nullopt;
    return p;
  }
  // Whether the server closed the connection within the wait (pending
  // answers are read and dropped).
  bool ClosedWithin(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    uint8_t buf[4096];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
  }

 private:
  bool ReadN(uint8_t* p, size_t n, std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (n > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd pf{fd_.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&pf, 1, static_cast<int>(left.count())) <= 0) return false;
      ssize_t r = ::recv(fd_.get(), p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  UniqueFd fd_;
};

}  // namespace brisel::dnstest
