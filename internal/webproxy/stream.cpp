// Streams over blocking sockets. TLS reads and writes go through a BIO of
// our own so that the bytes read before the handshake (the ClientHello
// behind a CONNECT) are served first, then the socket.
#include "internal/webproxy/stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace brisel::webproxy {
namespace {

namespace asio_error = boost::asio::error;

int BioRead(BIO* b, char* out, int n) {
  auto* s = static_cast<Stream*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (!s->prefix_.empty()) {
    size_t k = std::min(s->prefix_.size(), static_cast<size_t>(n));
    std::memcpy(out, s->prefix_.data(), k);
    s->prefix_.erase(0, k);
    return static_cast<int>(k);
  }
  if (s->HasDeadline() && !s->AwaitReadable()) {
    errno = ETIMEDOUT;
    return -1;
  }
  ssize_t r;
  do r = ::recv(s->fd(), out, static_cast<size_t>(n), 0);
  while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : static_cast<int>(r);
}

int BioWrite(BIO* b, const char* in, int n) {
  auto* s = static_cast<Stream*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  ssize_t r;
  do r = ::send(s->fd(), in, static_cast<size_t>(n), MSG_NOSIGNAL);
  while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : static_cast<int>(r);
}

long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* PrefixMethod() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "brisel-stream");
    BIO_meth_set_read(bm, BioRead);
    BIO_meth_set_write(bm, BioWrite);
    BIO_meth_set_ctrl(bm, BioCtrl);
    BIO_meth_set_create(bm, [](BIO* b) { BIO_set_init(b, 1); return 1; });
    return bm;
  }();
  return m;
}

}  // namespace

Stream::Stream(UniqueFd fd, std::string prefix) : prefix_(std::move(prefix)), fd_(std::move(fd)) {
  int one = 1;
  setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Stream::~Stream() {
  if (ssl_) SSL_free(ssl_);
}

void Stream::AttachTLS(SSL* ssl) {
  ssl_ = ssl;
  BIO* bio = BIO_new(PrefixMethod());
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);
}

void Stream::SetReadTimeout(int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void Stream::Shutdown() { ::shutdown(fd_.get(), SHUT_RDWR); }

bool Stream::AwaitReadable() const {
  for (;;) {
    int wait = -1;
    if (deadline_) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(left.count());
    }
    pollfd p{fd_.get(), POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return r != 0;
  }
}

bool Stream::Pending() const { return !prefix_.empty() || (ssl_ && SSL_pending(ssl_) > 0); }

size_t Stream::Read(void* p, size_t n, boost::system::error_code& ec) {
  ec = {};
  if (n == 0) return 0;
  if (ssl_) {
    size_t got = 0;
    if (SSL_read_ex(ssl_, p, n, &got) == 1) return got;
    int e = SSL_get_error(ssl_, 0);
    if (e == SSL_ERROR_ZERO_RETURN) {
      ec = asio_error::eof;
    } else {
      ec = asio_error::connection_reset;
    }
    return 0;
  }
  if (!prefix_.empty()) {
    size_t k = std::min(prefix_.size(), n);
    std::memcpy(p, prefix_.data(), k);
    prefix_.erase(0, k);
    return k;
  }
  if (deadline_ && !AwaitReadable()) {
    ec = asio_error::timed_out;
    return 0;
  }
  ssize_t r;
  do r = ::recv(fd_.get(), p, n, 0);
  while (r < 0 && errno == EINTR);
  if (r == 0) ec = asio_error::eof;
  if (r < 0) ec = boost::system::error_code(errno, boost::system::system_category());
  return r > 0 ? static_cast<size_t>(r) : 0;
}

size_t Stream::Write(const void* p, size_t n, boost::system::error_code& ec) {
  ec = {};
  if (n == 0) return 0;
  if (ssl_) {
    size_t put = 0;
    if (SSL_write_ex(ssl_, p, n, &put) == 1) return put;
    ec = asio_error::connection_reset;
    return 0;
  }
  ssize_t r;
  do r = ::send(fd_.get(), p, n, MSG_NOSIGNAL);
  while (r < 0 && errno == EINTR);
  if (r < 0) ec = boost::system::error_code(errno, boost::system::system_category());
  return r > 0 ? static_cast<size_t>(r) : 0;
}

bool Stream::WriteAll(std::string_view data) {
  boost::system::error_code ec;
  while (!data.empty()) {
    size_t n = Write(data.data(), data.size(), ec);
    if (ec) return false;
    data.remove_prefix(n);
  }
  return true;
}

namespace {

// Moves what one readable socket has to the other through a pipe, without
// copying it through user space; false when the source ended or failed.
bool SpliceOnce(int from, int to, const int pipe[2]) {
  ssize_t n = ::splice(from, nullptr, pipe[1], nullptr, 1 << 20, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (n <= 0) return n < 0 && errno == EAGAIN;
  while (n > 0) {
    ssize_t m = ::splice(pipe[0], nullptr, to, nullptr, static_cast<size_t>(n), SPLICE_F_MOVE);
    if (m <= 0) return false;
    n -= m;
  }
  return true;
}

// splice() into a socket whose peer has hung up raises SIGPIPE (it takes no
// MSG_NOSIGNAL), which would end the whole engine, DNS and all. While a
// relay splices, the signal is held for its thread only; one that came is
// taken back before the thread's mask is restored.
class HoldBrokenPipe {
 public:
  HoldBrokenPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~HoldBrokenPipe() {
    if (!sigismember(&before_, SIGPIPE)) {
      const timespec now{};
      while (::sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  HoldBrokenPipe(const HoldBrokenPipe&) = delete;
  HoldBrokenPipe& operator=(const HoldBrokenPipe&) = delete;

 private:
  sigset_t pipe_, before_;
};

// Two plain sockets: the kernel moves the bytes, so an idle tunnel holds no
// buffer and a busy one copies nothing.
void SpliceRelay(int a, int b) {
  const HoldBrokenPipe hold;
  int ab[2], ba[2];
  if (::pipe2(ab, O_CLOEXEC) != 0) return;
  if (::pipe2(ba, O_CLOEXEC) != 0) {
    ::close(ab[0]);
    ::close(ab[1]);
    return;
  }
  // Larger pipes move a burst in fewer calls; the pages are taken only
  // while bytes are in flight.
  for (int fd : {ab[1], ba[1]}) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  for (;;) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) && !SpliceOnce(a, b, ab)) break;
    if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) && !SpliceOnce(b, a, ba)) break;
  }
  for (int fd : {ab[0], ab[1], ba[0], ba[1]}) ::close(fd);
}

}  // namespace

void Relay(Stream& a, Stream& b, std::string_view from_a, std::string_view from_b) {
  if (!b.WriteAll(from_a) || !a.WriteAll(from_b)) return;
  a.SetReadTimeout(0);
  b.SetReadTimeout(0);
  if (!a.ssl() && !b.ssl() && !a.Pending() && !b.Pending()) {
    SpliceRelay(a.fd(), b.fd());
    ::shutdown(a.fd(), SHUT_RDWR);
    ::shutdown(b.fd(), SHUT_RDWR);
    return;
  }
  std::vector<char> buf(64 * 1024);
  Stream* side[2] = {&a, &b};
  for (;;) {
    // Data already inside a stream (TLS records, a prefix) is moved before
    // waiting, since poll cannot see it.
    bool moved = false;
    for (int i = 0; i < 2; i++) {
      while (side[i]->Pending()) {
        boost::system::error_code ec;
        size_t n = side[i]->Read(buf.data(), buf.size(), ec);
        if (ec || !side[1 - i]->WriteAll({buf.data(), n})) return;
        moved = true;
      }
    }
    (void)moved;
    pollfd p[2] = {{a.fd(), POLLIN, 0}, {b.fd(), POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return;
    for (int i = 0; i < 2; i++) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      boost::system::error_code ec;
      size_t n = side[i]->Read(buf.data(), buf.size(), ec);
      if (ec || n == 0 || !side[1 - i]->WriteAll({buf.data(), n})) return;
    }
  }
}

Result<sockaddr_storage> SockAddr(const std::string& addr, uint16_t port, socklen_t* len) {
  sockaddr_storage ss{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    *len = sizeof *v4;
  } else if (inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    *len = sizeof *v6;
  } else {
    return Fail(Errorf("not an address: {:?}", addr));
  }
  return ss;
}

bool ThisComputer(const sockaddr* a) {
  auto local4 = [](uint32_t host_order) { return (host_order >> 24) == 127 || (host_order >> 24) == 0; };
  if (a->sa_family == AF_INET) return local4(ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr));
  if (a->sa_family != AF_INET6) return false;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
  // ::ffff:a.b.c.d and the older ::a.b.c.d carry an IPv4 address in their
  // last four bytes.
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static const uint8_t kCompatible[12] = {};
  if (std::memcmp(v6.s6_addr, kMapped, 12) != 0 && std::memcmp(v6.s6_addr, kCompatible, 12) != 0) return false;
  uint32_t v4 = 0;
  std::memcpy(&v4, v6.s6_addr + 12, 4);
  return local4(ntohl(v4));
}

bool ThisComputer(const std::string& addr) {
  socklen_t len = 0;
  auto ss = SockAddr(addr, 0, &len);
  return ss && ThisComputer(reinterpret_cast<const sockaddr*>(&*ss));
}

Result<UniqueFd> Dial(const std::string& addr, uint16_t port, int timeout_seconds) {
  socklen_t len = 0;
  auto to = SockAddr(addr, port, &len);
  if (!to) return Fail(to.error());
  sockaddr_storage ss = *to;
  UniqueFd fd(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return Fail(Errorf("socket: {}", std::strerror(errno)));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS) return Fail(Errorf("connecting to {}: {}", addr, std::strerror(errno)));
    pollfd p{fd.get(), POLLOUT, 0};
    if (::poll(&p, 1, timeout_seconds * 1000) != 1) return Fail(Errorf("connecting to {}: timed out", addr));
    int err = 0;
    socklen_t el = sizeof err;
    getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &el);
    if (err != 0) return Fail(Errorf("connecting to {}: {}", addr, std::strerror(err)));
  }
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace brisel::webproxy
