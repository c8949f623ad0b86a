// The failsafe's probe of an earlier resolver: one query for a fresh name,
// so no cache anywhere answers it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/dnsproxy/own_queries.h"
#include "internal/dnsproxy/wire.h"
#include "internal/netcfg/manager.h"

namespace brisel::netcfg {
namespace {

// How long one wait for the reply may last before the context is asked again.
constexpr int kPollSliceMs = 50;

Result<std::string> probeName() {
  unsigned char b[8];
  if (RAND_bytes(b, sizeof b) != 1) return Fail(Errorf("generating a probe name: the random source failed"));
  std::string hex;
  for (unsigned char c : b) hex += fmt::format("{:02x}", c);
  return "bz-probe-" + hex + ".example.com.";
}

Status exchange(const Context& ctx, const std::string& addr, uint16_t port, const dnsproxy::Packet& q,
                uint8_t* rcode) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  const std::string bare = addr.substr(0, addr.find('%'));
  auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, bare.c_str(), &s4->sin_addr) == 1) {
    s4->sin_family = AF_INET;
    s4->sin_port = htons(port);
    len = sizeof *s4;
  } else if (inet_pton(AF_INET6, bare.c_str(), &s6->sin6_addr) == 1) {
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(port);
    len = sizeof *s6;
  } else {
    return Fail(Errorf("not an address"));
  }
  UniqueFd fd(socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Fail(FromErrno("socket", errno));
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return Fail(FromErrno("connect", errno));
  if (send(fd.get(), q.data(), q.size(), 0) < 0) return Fail(FromErrno("write", errno));
  uint8_t buf[1500];
  while (!ctx.Done()) {
    pollfd p{fd.get(), POLLIN, 0};
    if (poll(&p, 1, kPollSliceMs) <= 0) continue;
    ssize_t n = recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0) return Fail(FromErrno("read", errno));
    dnsproxy::Question a;
    if (dnsproxy::ParseQuestion({buf, static_cast<size_t>(n)}, &a) && a.id == dnsproxy::Get16(q.data()) &&
        (a.flags & 0x8000)) {
      *rcode = static_cast<uint8_t>(a.Rcode());
      return Ok();
    }
  }
  return Fail(Errorf("i/o timeout"));
}

// One probe of addr:port, the query marked as Brisel's own when own.
Status probe(const Context& ctx, const std::string& addr, uint16_t port, bool own) {
  auto name = probeName();
  if (!name) return Fail(name.error());
  const std::string target = addr.find(':') != std::string::npos ? fmt::format("[{}]:{}", addr, port)
                                                                   : fmt::format("{}:{}", addr, port);
  uint8_t rcode = 0;
  dnsproxy::Packet query = dnsproxy::BuildQuery(*name, dnsproxy::qtype::A, dnsproxy::RandomID());
  if (own) dnsproxy::MarkOwn(query);
  if (Status st = exchange(ctx, addr, port, query, &rcode); !st) {
    return Fail(Wrapf(st.error(), "probing {}", target));
  }
  if (rcode == dnsproxy::rcode::ServFail) return Fail(Errorf("probing {}: SERVFAIL", target));
  return Ok();
}

}  // namespace

Status probeResolver(const Context& ctx, const std::string& addr, uint16_t port) {
  return probe(ctx, addr, port, false);
}

Status probeOwnResolver(const Context& ctx, const std::string& addr, uint16_t port) {
  return probe(ctx, addr, port, true);
}

}  // namespace brisel::netcfg
