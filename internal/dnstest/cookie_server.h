// Test support: a small plain-DNS server on 127.0.0.1 that answers as a
// server that knows DNS cookies does. A query without a question carrying
// a client cookie gets NOERROR with that cookie and the server's own
// (kServerCookie); any other query comes back as an empty NOERROR answer.
// It keeps the last query without a question it was sent, so a test can
// see that one arrived as the client sent it.
// Thread safety: the server runs on a thread of its own; Port and
// LastBare are safe from the test's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "internal/base/file.h"
#include "internal/dnsproxy/wire.h"

namespace brisel::dnstest {

class CookieServer {
 public:
  // The server cookie it answers with.
  static constexpr uint8_t kServerCookie[8] = {0x5e, 0xc0, 0x0c, 0x1e, 0x5e, 0xc0, 0x0c, 0x1e};

  CookieServer();
  ~CookieServer();
  CookieServer(const CookieServer&) = delete;
  CookieServer& operator=(const CookieServer&) = delete;

  uint16_t Port() const { return port_; }
  // The last query without a question, as it arrived (empty: none yet).
  dnsproxy::Packet LastBare() const;

 private:
  void Run();
  dnsproxy::Packet Answer(const dnsproxy::Packet& q);

  uint16_t port_ = 0;  // before fd_, which sets it
  UniqueFd fd_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  dnsproxy::Packet last_bare_;
  std::thread thread_;
};

}  // namespace brisel::dnstest
