#include "internal/dnstest/cookie_server.h"

#include <poll.h>
#include <sys/socket.h>

#include "internal/dnstest/unbound.h"

namespace brisel::dnstest {

using dnsproxy::Get16;
using dnsproxy::Packet;
using dnsproxy::Put16;

CookieServer::CookieServer() : fd_(LoopbackUDP(&port_)), thread_([this] { Run(); }) {}

CookieServer::~CookieServer() {
  stop_ = true;
  thread_.join();
}

Packet CookieServer::LastBare() const {
  std::lock_guard lock(mu_);
  return last_bare_;
}

void CookieServer::Run() {
  uint8_t buf[4096];
  while (!stop_) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    sockaddr_storage from{};
    socklen_t fl = sizeof from;
    const ssize_t n = ::recvfrom(fd_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < static_cast<ssize_t>(dnsproxy::kHeaderSize)) continue;
    const Packet a = Answer(Packet(buf, buf + n));
    ::sendto(fd_.get(), a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
  }
}

// The client cookie of a query without a question: the first 8 bytes of a
// COOKIE option (10) in its OPT record, which is its only record.
Packet CookieServer::Answer(const Packet& q) {
  Packet a = q;
  Put16(&a[2], static_cast<uint16_t>((Get16(&q[2]) & 0x7910) | 0x8080));
  if (Get16(&q[4]) != 0) return a;
  {
    std::lock_guard lock(mu_);
    last_bare_ = q;
  }
  // Header, then an OPT record: name, type 41, class, TTL, rdlength; then
  // the option's code and length.
  constexpr size_t kOption = dnsproxy::kHeaderSize + 11;
  if (Get16(&q[10]) != 1 || q.size() < kOption + 4 + 8 || Get16(&q[kOption]) != 10) return a;
  a.resize(kOption + 4 + 8);
  a.insert(a.end(), kServerCookie, kServerCookie + sizeof kServerCookie);
  Put16(&a[dnsproxy::kHeaderSize + 9], 4 + 16);
  Put16(&a[kOption + 2], 16);
  return a;
}

}  // namespace brisel::dnstest
