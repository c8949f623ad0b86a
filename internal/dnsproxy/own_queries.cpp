#include "internal/dnsproxy/own_queries.h"

#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>

#include "internal/base/file.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnsproxy/upstream.h"

namespace brisel::dnsproxy {

namespace {

// A held slot, released when the exchange ends. Declared after the socket,
// so the port is let go of before the socket closes: once closed, another
// program may bind it.
class Held {
 public:
  Held(OwnQueries& own, int slot) : own_(own), slot_(slot) {}
  ~Held() { own_.Release(slot_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  OwnQueries& own_;
  int slot_;
};

// A UDP socket of family on the wildcard address and a port the system
// picks, with no reuse of either, into *fd; its port.
Result<uint16_t> bindWildcard(sa_family_t family, UniqueFd* fd) {
  *fd = UniqueFd(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd->get() < 0) return Fail(FromErrno("socket", errno));
  // The IPv6 socket covers IPv6 alone, as the listener's sockets do.
  const int one = 1;
  if (family == AF_INET6) ::setsockopt(fd->get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_storage any{};
  any.ss_family = family;
  const socklen_t len = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&any), len) != 0) return Fail(FromErrno("bind", errno));
  sockaddr_storage got{};
  socklen_t got_len = sizeof got;
  if (::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&got), &got_len) != 0) {
    return Fail(FromErrno("getsockname", errno));
  }
  return PortOf(got);
}

// "bz-probe-" and 16 hexadecimal digits under example.com, as the
// question's text holds it (lower case, no final dot).
bool probeShaped(std::string_view name) {
  constexpr std::string_view kPrefix = "bz-probe-", kDomain = ".example.com";
  constexpr size_t kDigits = 16;
  if (name.size() != kPrefix.size() + kDigits + kDomain.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kDomain)) return false;
  for (char c : name.substr(kPrefix.size(), kDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// This process's secret, the data of the mark it gives: drawn once as the
// program starts, never on the query path, and never written anywhere.
constexpr size_t kSecretBytes = 8;
std::array<uint8_t, kSecretBytes> drawSecret() {
  std::array<uint8_t, kSecretBytes> out{};
  std::random_device rd;
  for (size_t i = 0; i < kSecretBytes; i += 4) {
    const uint32_t v = rd();
    for (size_t k = 0; k < 4; k++) out[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  return out;
}
const std::array<uint8_t, kSecretBytes> kProcessSecret = drawSecret();
const std::array<uint8_t, kSecretBytes>& processSecret() { return kProcessSecret; }

}  // namespace

bool IsMarkedOwn(std::span<const uint8_t> query, const Question& q) {
  const bool probe = q.qtype == qtype::A && probeShaped(q.Name());
  if (!probe && q.qtype != qtype::CNAME) return false;
  const auto& secret = processSecret();
  bool marked = false;
  (void)ForEachRecord(query, q, [&](const Record& r) {
    if (r.section != 3 || r.type != qtype::OPT) return true;
    for (size_t at = r.rdata_off, end = r.rdata_off + r.rdlength; at + 4 <= end;) {
      const uint16_t code = Get16(&query[at]), len = Get16(&query[at + 2]);
      const bool ours = len == secret.size() && at + 4 + len <= end &&
                        std::memcmp(&query[at + 4], secret.data(), secret.size()) == 0;
      if (code == kOwnQueryOption && (probe || ours)) marked = true;
      at += 4 + size_t{len};
    }
    return false;
  });
  return marked;
}

void MarkOwn(Packet& query) {
  if (query.size() < kHeaderSize) return;
  // Root owner, type OPT, our UDP size, no extended bits, and one option
  // holding the secret.
  const auto& secret = processSecret();
  constexpr uint8_t kLen = kSecretBytes;
  const uint8_t opt[15] = {0, 0, 41, kOurUDPSize >> 8, kOurUDPSize & 0xFF, 0, 0, 0, 0, 0, 4 + kLen,
                           kOwnQueryOption >> 8, kOwnQueryOption & 0xFF, 0, kLen};
  query.insert(query.end(), opt, opt + sizeof opt);
  query.insert(query.end(), secret.begin(), secret.end());
  Put16(&query[10], static_cast<uint16_t>(Get16(&query[10]) + 1));
}

Result<Packet> OwnQueries::Exchange(const std::string& ip, uint16_t port, const Packet& query, Duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout.Std();
  socklen_t to_len = 0;
  auto to = SockAddr(ip, port, &to_len);
  if (!to) return Fail(to.error());
  UniqueFd fd;
  auto bound = bindWildcard(to->ss_family, &fd);
  if (!bound) return Fail(bound.error());
  const Held held(*this, Hold(to->ss_family, *bound));
  // Not connected: connecting would tie the socket to one local address
  // and leave the port free on the others.
  if (::sendto(fd.get(), query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&*to), to_len) < 0) {
    return Fail(FromErrno("write", errno));
  }
  auto buf = std::make_unique<uint8_t[]>(65535);
  for (;;) {
    if (Status st = WaitFor(fd.get(), POLLIN, deadline); !st) return Fail(st.error());
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t r = ::recvfrom(fd.get(), buf.get(), 65535, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (r < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Fail(FromErrno("read", errno));
    }
    if (!SameAddr(from, *to)) continue;
    Packet answer(buf.get(), buf.get() + r);
    if (Matches(query, answer)) return answer;
  }
}

bool OwnQueries::FromOwn(const sockaddr_storage& peer, const sockaddr_storage& at) const {
  if (held_.load(std::memory_order_acquire) == 0) return false;
  const uint32_t k = key(peer.ss_family, PortOf(peer));
  bool held = false;
  for (const auto& s : slots_) {
    if (s.load(std::memory_order_acquire) == k) {
      held = true;
      break;
    }
  }
  if (!held) return false;
  // The port is ours on every local address; an address from elsewhere is
  // another machine's port of the same number.
  if (IsLoopback(peer)) return true;
  const void *p = nullptr, *a = nullptr;
  const size_t n = PeerBytes(peer, &p);
  PeerBytes(at, &a);
  return peer.ss_family == at.ss_family && std::memcmp(p, a, n) == 0;
}

int OwnQueries::Hold(sa_family_t family, uint16_t port) {
  const uint32_t k = key(family, port);
  for (size_t i = 0; i < slots_.size(); i++) {
    uint32_t free = 0;
    if (slots_[i].compare_exchange_strong(free, k, std::memory_order_acq_rel)) {
      held_.fetch_add(1, std::memory_order_acq_rel);
      return static_cast<int>(i);
    }
  }
  return -1;
}

void OwnQueries::Release(int slot) {
  if (slot < 0) return;
  slots_[static_cast<size_t>(slot)].store(0, std::memory_order_release);
  held_.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace brisel::dnsproxy
