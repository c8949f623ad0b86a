#include "internal/dnsproxy/netutil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <algorithm>
#include <cstring>

#include "internal/base/file.h"
#include "internal/base/number.h"
#include "internal/base/text.h"

namespace brisel::dnsproxy {

bool IsIP(std::string_view s) {
  std::string z(s);
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, z.c_str(), &a4) == 1 || inet_pton(AF_INET6, z.c_str(), &a6) == 1;
}

bool IsLoopbackIP(std::string_view s) {
  std::string z(s);
  in_addr a4;
  if (inet_pton(AF_INET, z.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6;
  if (inet_pton(AF_INET6, z.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

Result<HostPort> SplitHostPort(std::string_view s, uint16_t default_port) {
  HostPort hp;
  hp.port = default_port;
  std::string_view port;
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return Fail(Errorf("missing ']' in address {}", Quote(s)));
    hp.host = std::string(s.substr(1, close - 1));
    std::string_view rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Fail(Errorf("bad address {}", Quote(s)));
      port = rest.substr(1);
    }
  } else if (std::count(s.begin(), s.end(), ':') > 1) {
    hp.host = std::string(s);  // a bare IPv6 address
  } else if (size_t colon = s.find(':'); colon != std::string_view::npos) {
    hp.host = std::string(s.substr(0, colon));
    port = s.substr(colon + 1);
  } else {
    hp.host = std::string(s);
  }
  if (!port.empty() || (s.size() && s.back() == ':')) {
    const auto v = ParsePort(port);
    if (!v) return Fail(Errorf("bad port in address {}", Quote(s)));
    hp.port = *v;
  }
  if (hp.host.empty()) return Fail(Errorf("missing host in address {}", Quote(s)));
  return hp;
}

std::string JoinHostPort(std::string_view host, uint16_t port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Result<sockaddr_storage> SockAddr(std::string_view ip, uint16_t port, socklen_t* len) {
  sockaddr_storage ss{};
  std::string z(ip);
  auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, z.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    *len = sizeof(sockaddr_in);
    return ss;
  }
  if (size_t pct = z.find('%'); pct != std::string::npos) z.resize(pct);
  if (inet_pton(AF_INET6, z.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    *len = sizeof(sockaddr_in6);
    return ss;
  }
  return Fail(Errorf("{} is not an IP address", Quote(ip)));
}

size_t PeerBytes(const sockaddr_storage& a, const void** raw) {
  if (a.ss_family == AF_INET6) {
    *raw = &reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr;
    return 16;
  }
  *raw = &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr;
  return 4;
}

uint16_t PortOf(const sockaddr_storage& a) {
  return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port
                                       : reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
}

bool SameAddr(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family || PortOf(a) != PortOf(b)) return false;
  const void *ra = nullptr, *rb = nullptr;
  const size_t n = PeerBytes(a, &ra);
  PeerBytes(b, &rb);
  return std::memcmp(ra, rb, n) == 0;
}

bool IsLoopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return a.ss_family == AF_INET && (ntohl(reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr) >> 24) == 127;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

int MillisLeft(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

Status WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, MillisLeft(deadline));
    if (n > 0) return Ok();
    if (n == 0) return Fail(Error("i/o timeout"));
    if (errno != EINTR) return Fail(FromErrno("poll", errno));
  }
}

namespace {

Result<UniqueFd> Connect(const std::string& ip, uint16_t port, int type,
                         SteadyClock::time_point deadline) {
  socklen_t len = 0;
  auto sa = SockAddr(ip, port, &len);
  if (!sa) return Fail(sa.error());
  UniqueFd fd(::socket(sa->ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Fail(FromErrno("socket", errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*sa), len) != 0) {
    if (errno != EINPROGRESS) return Fail(FromErrno("connect", errno));
    if (auto st = WaitFor(fd.get(), POLLOUT, deadline); !st) return Fail(st.error());
    int err = 0;
    socklen_t el = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &el);
    if (err != 0) return Fail(FromErrno("connect", err));
  }
  return fd;
}

Status SendAll(int fd, const uint8_t* p, size_t n, SteadyClock::time_point deadline) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        if (auto st = WaitFor(fd, POLLOUT, deadline); !st) return st;
        continue;
      }
      return Fail(FromErrno("write", errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return Ok();
}

Status RecvAll(int fd, uint8_t* p, size_t n, SteadyClock::time_point deadline) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r == 0) return Fail(Error("connection closed by the server"));
    if (r < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        if (auto st = WaitFor(fd, POLLIN, deadline); !st) return st;
        continue;
      }
      return Fail(FromErrno("read", errno));
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return Ok();
}

}  // namespace

namespace {

// A connected UDP socket kept by one thread for a few exchanges with one
// server, then replaced: fewer system calls per query, while the source
// port still changes every few queries (with a random ID and the question
// checked, a spoofed answer stays hard to place).
struct CachedSocket {
  std::string ip;
  uint16_t port = 0;
  UniqueFd fd;
  int uses = 0;
};
constexpr int kSocketUses = 16;

Result<int> UDPSocketFor(CachedSocket& c, const std::string& ip, uint16_t port,
                         SteadyClock::time_point deadline) {
  if (c.fd.get() >= 0 && c.ip == ip && c.port == port && c.uses < kSocketUses) {
    c.uses++;
    return c.fd.get();
  }
  auto fd = Connect(ip, port, SOCK_DGRAM, deadline);
  if (!fd) return Fail(fd.error());
  c.ip = ip;
  c.port = port;
  c.fd = std::move(*fd);
  c.uses = 1;
  return c.fd.get();
}

}  // namespace

Result<Packet> ExchangeUDP(const std::string& ip, uint16_t port, const Packet& query,
                           Duration timeout) {
  auto deadline = SteadyClock::now() + timeout.Std();
  thread_local CachedSocket cached;
  auto fd = UDPSocketFor(cached, ip, port, deadline);
  if (!fd) return Fail(fd.error());
  auto fail = [&](Error e) {
    cached.fd = UniqueFd();  // never reuse a socket after trouble
    return Fail(std::move(e));
  };
  // Drop stale answers of an earlier, timed-out exchange on this socket.
  thread_local std::unique_ptr<uint8_t[]> buf(new uint8_t[65535]);
  while (::recv(*fd, buf.get(), 65535, MSG_DONTWAIT) > 0) {
  }
  if (::send(*fd, query.data(), query.size(), 0) < 0) return fail(FromErrno("write", errno));
  for (;;) {
    if (auto st = WaitFor(*fd, POLLIN, deadline); !st) return fail(st.error());
    ssize_t r = ::recv(*fd, buf.get(), 65535, 0);
    if (r < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return fail(FromErrno("read", errno));
    }
    Packet answer(buf.get(), buf.get() + r);
    if (Matches(query, answer)) return answer;
  }
}

Result<Packet> ExchangeTCP(const std::string& ip, uint16_t port, const Packet& query,
                           Duration timeout) {
  auto deadline = SteadyClock::now() + timeout.Std();
  auto fd = Connect(ip, port, SOCK_STREAM, deadline);
  if (!fd) return Fail(fd.error());
  Packet out(2 + query.size());
  Put16(out.data(), static_cast<uint16_t>(query.size()));
  std::copy(query.begin(), query.end(), out.begin() + 2);
  if (auto st = SendAll(fd->get(), out.data(), out.size(), deadline); !st) return Fail(st.error());
  uint8_t lenbuf[2];
  if (auto st = RecvAll(fd->get(), lenbuf, 2, deadline); !st) return Fail(st.error());
  Packet answer(Get16(lenbuf));
  if (auto st = RecvAll(fd->get(), answer.data(), answer.size(), deadline); !st) {
    return Fail(st.error());
  }
  if (!Matches(query, answer)) return Fail(Error("answer does not match the query"));
  return answer;
}

}  // namespace brisel::dnsproxy
