// Run with its routing, the proxy's construction, its accept loop and the
// tracking of every open connection so that a stop or a flush can cut them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <thread>

#include "internal/base/log.h"
#include "internal/base/number.h"
#include "internal/webproxy/proxy_impl.h"
#include "internal/webproxy/router.h"

namespace brisel::webproxy {

const std::vector<std::string> YouTubeHosts = {"*.youtube.com", "*.ytimg.com",     "*.ggpht.com",
                                               "*.google.com",  "*.googleapis.com", "*.gstatic.com"};

const std::vector<std::string> DefaultExceptions = {
    "*.windowsupdate.com", "*.update.microsoft.com", "*.delivery.mp.microsoft.com", "login.live.com",
    "login.microsoftonline.com", "*.icloud.com", "*.apple.com", "*.dropbox.com",
    "*.youtube.com", "*.ytimg.com", "*.ggpht.com", "*.google.com", "*.googleapis.com", "*.gstatic.com",
    "*.facebook.com", "*.fbcdn.net", "*.instagram.com", "*.cdninstagram.com", "*.whatsapp.net",
    "*.whatsapp.com", "*.twitter.com", "*.twimg.com", "*.mozilla.org", "aus5.mozilla.org"};

namespace {

std::mutex runningMu;
std::unordered_set<Proxy*> running;  // guarded by runningMu

// Whether host is 127.0.0.0/8 or ::1.
bool LoopbackAddress(const std::string& host) {
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  return inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

Result<UniqueFd> Listen(const std::string& host, uint16_t port) {
  socklen_t len = 0;
  auto at = SockAddr(host, port, &len);
  if (!at) return Fail(at.error());
  sockaddr_storage ss = *at;
  UniqueFd fd(::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      ::listen(fd.get(), 1024) != 0) {
    return Fail(Error(std::strerror(errno)));
  }
  return fd;
}

// The port of a listening address on the loopback network, 1 to 65535,
// or 0 (any free port) when that is allowed.
Result<uint16_t> ListenPort(const std::string& addr, bool any_port) {
  std::string host, port;
  SplitHostPort(addr, &host, &port, "");
  if (!LoopbackAddress(host)) return Fail(Errorf("the web filter must listen on a loopback address, not {:?}", addr));
  if (any_port && port == "0") return 0;
  auto n = ParsePort(port);
  if (!n) return Fail(Wrapf(n.error(), "the web filter's address {:?} has no usable port", addr));
  return *n;
}

}  // namespace

Status CheckListenAddr(const std::string& addr) {
  if (addr.empty()) return Ok();
  if (auto port = ListenPort(addr, false); !port) return Fail(port.error());
  return Ok();
}

namespace {

void Enlist(Proxy* p, bool on) {
  std::lock_guard lock(runningMu);
  if (on) {
    running.insert(p);
  } else {
    running.erase(p);
  }
}

// The router of a run that routes, started once the listener is up.
Result<std::unique_ptr<Router>> StartRouting(const Context& ctx, const Options& o, const std::string& addr) {
  if (!o.Route) return std::unique_ptr<Router>();
  auto router = std::make_unique<Router>(RouterOptions{addr, o.RoutePath, o.QUIC});
  if (auto st = router->Start(ctx); !st) return Fail(st.error());
  router->StartWatching(ctx);
  return router;
}

}  // namespace

Status Run(const Context& ctx, Options opts) {
  if (opts.Addr.empty()) opts.Addr = std::string(kDefaultFilterAddr);
  if (!opts.Exceptions) opts.Exceptions = DefaultExceptions;
  if (!opts.Filter) return Fail(Error("no filter engine"));
  // Port 0 (any free port) is for the package's tests and benchmarks: the
  // engine's addresses are held to CheckListenAddr first.
  auto port = ListenPort(opts.Addr, true);
  if (!port) return Fail(port.error());
  std::string host, unused;
  SplitHostPort(opts.Addr, &host, &unused, "");
  const size_t exceptions = opts.Exceptions->size();
  const bool youtube = opts.YouTube;
  auto p = Proxy::make(std::move(opts));
  if (!p) return Fail(p.error());
  Proxy* proxy = p->get();
  auto ln = Listen(host, *port);
  if (!ln) return Fail(Wrapf(ln.error(), "starting the filtering proxy on {}", proxy->opts().Addr));
  ClientEnds bound = EndsOf(ln->get());
  proxy->boundAddr = bound.proxy.addr.find(':') != std::string::npos
                         ? fmt::format("[{}]:{}", bound.proxy.addr, bound.proxy.port)
                         : fmt::format("{}:{}", bound.proxy.addr, bound.proxy.port);
  Enlist(proxy, true);
  std::thread server([proxy, fd = std::move(*ln)]() mutable { proxy->serve(std::move(fd)); });
  const Options& o = proxy->opts();
  if (o.Internal.Listening) o.Internal.Listening(proxy->boundAddr);
  auto router = StartRouting(ctx, o, proxy->boundAddr);
  if (!router) {
    Enlist(proxy, false);
    proxy->close();
    server.join();
    return Fail(router.error());
  }
  log::Info("web filter listening", {{"addr", proxy->boundAddr},
                                     {"exceptions", exceptions},
                                     {"youtube", youtube},
                                     {"routing", *router != nullptr},
                                     {"quic_blocked", *router && (*router)->QUICBlocked()},
                                     {"note", "every HTTPS connection sent here is decrypted and re-signed"}});
  ctx.WaitDone();
  log::Info("web filter stopping");
  // Accounts point away from the filter before it stops listening.
  if (*router) (*router)->Stop();
  if (o.Internal.Closing) o.Internal.Closing();
  Enlist(proxy, false);
  proxy->close();
  server.join();
  return Ok();
}

void FlushConnections() {
  std::lock_guard lock(runningMu);
  for (Proxy* p : running) p->dropSites();
}

Result<std::unique_ptr<Proxy>> Proxy::make(Options opts) {
  auto issuer = newIssuer(opts.Authority);
  if (!issuer) return Fail(issuer.error());
  std::unique_ptr<Proxy> p(new Proxy(std::move(opts)));
  p->issuer_ = std::move(*issuer);
  p->pass_ = std::make_unique<PassList>(*p->opts_.Exceptions);
  p->youtubeOnly_ = std::make_unique<PassList>(p->opts_.YouTube ? YouTubeHosts : std::vector<std::string>{});
  if (RAND_bytes(p->continueKey_, sizeof p->continueKey_) != 1) {
    return Fail(Error("drawing the continue key: no secure random bytes"));
  }
  p->dismissed_ = std::make_unique<Dismissals>(p->opts_.DismissPath);
  p->noiseExcept_ = noiseExceptions(p->opts_.NoiseExcept);
  p->pages_ = p->opts_.Pages ? p->opts_.Pages : std::make_shared<PageSteps>(p.get());
  if (auto st = p->prepareTLS(); !st) return Fail(st.error());
  p->prepareUpstream();
  return p;
}

Proxy::~Proxy() {
  if (serverCtx_) SSL_CTX_free(serverCtx_);
  if (upstreamCtx_) SSL_CTX_free(upstreamCtx_);
  if (share_) curl_share_cleanup(share_);
}

void Proxy::serve(UniqueFd listener) {
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    listener_ = listener.get();
  }
  for (;;) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard lock(mu_);
        if (!closing_) continue;
      }
      break;
    }
    UniqueFd client(fd);
    {
      std::lock_guard lock(mu_);
      if (closing_) break;
    }
    if (!seat(fd, EndsOf(fd).client.addr)) {
      // Past the cap the answer is written at once, without a thread, so a
      // flood of connections cannot run the process out of descriptors.
      std::string a = PlainAnswer(503, "Brisel's web filter is serving too many connections; try again.", true);
      (void)::send(client.get(), a.data(), a.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      continue;
    }
    std::thread([this, c = std::move(client)]() mutable {
      serveClient(std::move(c));
      // The thread's TLS error queue goes now, not in its exit after the
      // stop has counted it out: a process ending then would lose it.
      OPENSSL_thread_stop();
      std::lock_guard lock(mu_);
      if (--active_ == 0) idle_.notify_all();
    }).detach();
  }
  std::lock_guard lock(mu_);
  listener_ = -1;
}

bool Proxy::track(int fd, bool site) {
  std::lock_guard lock(mu_);
  if (closing_) {
    ::shutdown(fd, SHUT_RDWR);
    return false;
  }
  conns_[fd] = site;
  return true;
}

void Proxy::untrack(int fd) {
  std::lock_guard lock(mu_);
  conns_.erase(fd);
}

// Sockets are shut down, not closed, under mu_: the thread that owns a
// descriptor closes it after untracking it, so a number is never reused
// while it is still in the set.
void Proxy::close() {
  stopping_.Cancel();
  std::unique_lock lock(mu_);
  closing_ = true;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  for (const auto& [fd, site] : conns_) ::shutdown(fd, SHUT_RDWR);
  idle_.wait(lock, [&] { return active_ == 0; });
}

void Proxy::dropSites() {
  std::lock_guard lock(mu_);
  for (const auto& [fd, site] : conns_) {
    if (site) ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace brisel::webproxy
