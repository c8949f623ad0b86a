#include "internal/dnsproxy/proxy.h"

#include <boost/asio.hpp>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnsproxy/tcp_conn.h"

namespace brisel::dnsproxy {

std::string ListenAddr::String() const { return JoinHostPort(ip, port); }

Status CustomUpstreamConfig::Close() { return upstreams ? upstreams->Close() : Ok(); }

std::shared_ptr<CustomUpstreamConfig> NewCustomUpstreamConfig(std::shared_ptr<UpstreamConfig> ups,
                                                              bool cache_enabled,
                                                              int64_t cache_size_bytes) {
  auto c = std::make_shared<CustomUpstreamConfig>();
  c->upstreams = std::move(ups);
  if (cache_enabled && cache_size_bytes > 0) c->cache = std::make_unique<Cache>(cache_size_bytes);
  return c;
}



void Proxy::Impl::ServeUDP(int fd) {
  // Each UDP thread owns its buffers and serves what it receives itself: no
  // hand-off to another thread, no allocation once the buffers are warm.
  Job job;
  job.req.reserve(kMaxUDPQuery);
  job.res.reserve(4096);
  job.proto = Proto::UDP;
  sockaddr_storage from{};
  char ip[INET6_ADDRSTRLEN];
  while (!stopping.load(std::memory_order_relaxed)) {
    job.req.resize(kMaxUDPQuery);
    socklen_t fromlen = sizeof from;
    ssize_t n = ::recvfrom(fd, job.req.data(), job.req.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &fromlen);
    if (n < 0) continue;  // the receive time-out (a chance to see `stopping`) or EINTR
    job.req.resize(static_cast<size_t>(n));
    const void* addr = from.ss_family == AF_INET6
                           ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr)
                           : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&from)->sin_addr);
    job.client_ip = inet_ntop(from.ss_family, addr, ip, sizeof ip) ? ip : "";
    self->Serve(job);
    if (!job.res.empty()) {
      const size_t room = job.edns.count > 0 ? std::max<size_t>(512, job.edns.udp_size) : 512;
      if (job.res.size() > room) Truncate(job.res);
      ::sendto(fd, job.res.data(), job.res.size(), MSG_DONTWAIT,
               reinterpret_cast<const sockaddr*>(&from), fromlen);
    }
    job.upstream.reset();
    job.custom_upstream.reset();
    job.cached = false;
  }
}

Result<Answer> Proxy::Impl::ExchangeBalanced(const std::vector<UpstreamPtr>& ups, const Packet& req) {
  if (ups.empty()) return Fail(Error("no upstream servers"));
  if (cfg.upstream_mode == UpstreamMode::Parallel) return ExchangeParallel(ups, req);
  // Two random choices, the faster first; then the rest in order.
  size_t first = 0;
  if (ups.size() > 1) {
    thread_local std::minstd_rand rng{std::random_device{}()};
    size_t a = rng() % ups.size(), b = rng() % ups.size();
    auto rtt = [&](size_t i) {
      auto it = stats.find(ups[i].get());
      return it == stats.end() ? 0 : it->second->ewma_ns.load(std::memory_order_relaxed);
    };
    first = rtt(a) <= rtt(b) ? a : b;
  }
  std::vector<Error> errs;
  for (size_t k = 0; k < ups.size(); k++) {
    size_t i = k == 0 ? first : (k <= first ? k - 1 : k);
    const UpstreamPtr& u = ups[i];
    auto start = std::chrono::steady_clock::now();
    auto r = u->Exchange(req);
    auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    if (auto it = stats.find(u.get()); it != stats.end()) {
      int64_t sample = r ? took : took + 1000000000;  // failures count as slow
      int64_t old = it->second->ewma_ns.load(std::memory_order_relaxed);
      it->second->ewma_ns.store(old == 0 ? sample : (old * 7 + sample * 3) / 10, std::memory_order_relaxed);
    }
    if (r) return Answer{std::move(*r), u};
    errs.push_back(Wrapf(r.error(), "upstream {}", u->Address()));
  }
  return Fail(Error::Join(std::move(errs)));
}

Proxy::Proxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

Proxy::~Proxy() {
  if (!impl_->io_threads.empty()) (void)Shutdown(Context::Background());
}

Result<std::unique_ptr<Proxy>> Proxy::New(ProxyConfig cfg) {
  if (!cfg.upstream_config) return Fail(Error("no upstream configuration"));
  if (cfg.udp_listen_addrs.empty() && cfg.tcp_listen_addrs.empty()) {
    return Fail(Error("no listen addresses"));
  }
  for (const auto* list : {&cfg.udp_listen_addrs, &cfg.tcp_listen_addrs}) {
    for (const auto& a : *list) {
      if (!IsIP(a.ip)) return Fail(Errorf("listen address {} is not an IP address", Quote(a.ip)));
    }
  }
  auto impl = std::make_unique<Impl>();
  impl->cfg = std::move(cfg);
  if (impl->cfg.max_tcp_connections > 0) impl->max_conns = impl->cfg.max_tcp_connections;
  if (impl->cfg.tcp_first_query_timeout.Nanoseconds() > 0) impl->first_query = impl->cfg.tcp_first_query_timeout.Std();
  if (impl->cfg.tcp_idle_timeout.Nanoseconds() > 0) impl->idle = impl->cfg.tcp_idle_timeout.Std();
  if (impl->cfg.cache_enabled && impl->cfg.cache_size_bytes > 0) {
    impl->cache = std::make_unique<Cache>(impl->cfg.cache_size_bytes);
  }
  impl->AddStats(impl->cfg.upstream_config.get());
  impl->AddStats(impl->cfg.fallback_upstream_config.get());
  return std::unique_ptr<Proxy>(new Proxy(std::move(impl)));
}

Status Proxy::Start() {
  Impl& m = *impl_;
  boost::system::error_code ec;
  for (const auto& a : m.cfg.udp_listen_addrs) {
    udp::endpoint ep(asio::ip::make_address(a.ip), a.port);
    auto s = std::make_unique<udp::socket>(m.io);
    s->open(ep.protocol(), ec);
    if (!ec && ep.address().is_v6()) s->set_option(asio::ip::v6_only(true), ec);
    if (!ec) s->bind(ep, ec);
    if (ec) return Fail(Errorf("listening on udp {}: {}", a.String(), ec.message()));
    m.udp_bound.push_back({a.ip, s->local_endpoint().port()});
    m.udp_socks.push_back(std::move(s));
  }
  for (const auto& a : m.cfg.tcp_listen_addrs) {
    tcp::endpoint ep(asio::ip::make_address(a.ip), a.port);
    auto acc = std::make_unique<tcp::acceptor>(m.io);
    acc->open(ep.protocol(), ec);
    if (!ec && ep.address().is_v6()) acc->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acc->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acc->bind(ep, ec);
    if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      m.udp_socks.clear();
      m.udp_bound.clear();
      return Fail(Errorf("listening on tcp {}: {}", a.String(), ec.message()));
    }
    m.tcp_bound.push_back({a.ip, acc->local_endpoint().port()});
    m.acceptors.push_back(std::move(acc));
  }
  const int workers = m.cfg.workers > 0 ? m.cfg.workers : 64;
  m.workers.emplace(workers);
  // Every UDP socket gets its share of serving threads (at least four); a
  // short receive time-out lets them notice shutdown.
  for (auto& s : m.udp_socks) {
    timeval tv{0, 200000};
    ::setsockopt(s->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int per = std::max<int>(4, workers / static_cast<int>(m.udp_socks.size()));
    for (int i = 0; i < per; i++) {
      m.udp_threads.emplace_back([&m, fd = s->native_handle()] { m.ServeUDP(fd); });
    }
  }
  for (auto& a : m.acceptors) m.Accept(a.get());
  int n = m.cfg.io_threads > 0 ? m.cfg.io_threads : 2;
  for (int i = 0; i < n; i++) m.io_threads.emplace_back([&m] { m.io.run(); });
  return Ok();
}

Status Proxy::Shutdown(const Context& ctx) {
  Impl& m = *impl_;
  if (m.io_threads.empty()) return Ok();
  m.stopping = true;
  asio::post(m.io, [&m] {
    boost::system::error_code ec;
    for (auto& s : m.udp_socks) s->close(ec);
    for (auto& a : m.acceptors) a->close(ec);
    std::lock_guard lock(m.conns_mu);
    for (auto& w : m.conns) {
      if (auto c = w.lock()) asio::post(c->strand, [c] { c->Close(); });
    }
  });
  // Queries in flight finish (each bounded by its upstream time-out).
  auto done = std::async(std::launch::async, [&m] {
    for (auto& t : m.udp_threads) t.join();
    m.workers->join();
    m.io.stop();
    for (auto& t : m.io_threads) t.join();
  });
  Status st = Ok();
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (ctx.Done()) {
      st = Fail(Error("shutting down: queries still in flight when the time ran out"));
      m.workers->stop();
    }
  }
  done.get();
  m.io_threads.clear();
  m.udp_threads.clear();
  m.udp_socks.clear();
  m.acceptors.clear();
  return st;
}

Status Proxy::Resolve(DNSContext& ctx) {
  Impl& m = *impl_;
  Cache* cache = m.cache.get();
  const UpstreamConfig* ups = m.cfg.upstream_config.get();
  if (ctx.custom_upstream) {
    cache = ctx.custom_upstream->cache.get();
    ups = ctx.custom_upstream->upstreams.get();
  }
  if (cache && cache->Get(ctx.req, ctx.q, &ctx.res)) {
    ctx.cached = true;
    return Ok();
  }
  auto r = m.ExchangeBalanced(ups->For(ctx.q.Name()), ctx.req);
  if (!r && !ctx.custom_upstream && m.cfg.fallback_upstream_config) {
    auto fb = ExchangeParallel(m.cfg.fallback_upstream_config->For(ctx.q.Name()), ctx.req);
    if (!fb) return Fail(Error::Join({r.error(), fb.error()}));
    r = std::move(fb);
  }
  if (!r) return Fail(r.error());
  ctx.res = std::move(r->msg);
  ctx.upstream = std::move(r->upstream);
  if (cache) cache->Set(ctx.q, ctx.req, ctx.res);
  return Ok();
}

namespace {

// Answers a message whose question cannot be read with its header alone
// (opcode and RD kept); a response is not answered at all.
void AnswerUnreadable(DNSContext& ctx) {
  ctx.malformed = true;
  UnreadableReply(ctx.req, &ctx.res);
}

// The answer a query gets before any handler sees it, or -1.
int Refusal(DNSContext& ctx, bool refuse_any) {
  if (ctx.q.Opcode() != 0) return rcode::NotImp;
  Edns& e = ctx.edns;
  if (!ReadEdns(ctx.req, ctx.q, &e)) {
    ctx.malformed = true;
    return rcode::FormErr;
  }
  if (e.count > 1) return rcode::FormErr;
  if (e.count == 1 && e.version > 0) return rcode::BadVers;
  if (refuse_any && ctx.q.qtype == qtype::ANY) return rcode::NotImp;
  return -1;
}

}  // namespace

void Proxy::Serve(DNSContext& ctx) {
  Impl& m = *impl_;
  ctx.res.clear();
  ctx.malformed = false;
  ctx.edns = Edns{};
  if (!ParseQuestion(ctx.req, &ctx.q)) return AnswerUnreadable(ctx);
  if (ctx.q.IsResponse()) {
    ctx.malformed = true;
    return;
  }
  // A compressed question (pointers from the question are nothing a real
  // client sends) goes on in full, so no upstream reads it differently.
  if (ctx.q.question_end != kHeaderSize + ctx.q.wire_len + 4) ExpandQuestion(ctx.req, &ctx.q);
  if (int rc = Refusal(ctx, m.cfg.refuse_any); rc >= 0) {
    ctx.res = ctx.req;
    MakeReply(ctx.res, rc);
    return;
  }
  Status st = m.cfg.request_handler ? m.cfg.request_handler(*this, ctx) : Resolve(ctx);
  if (!st || ctx.res.empty()) {
    if (!st) log::Debug("query failed", {{"name", ctx.q.Name()}, {"err", st.error()}});
    ctx.res = ctx.req;
    MakeReply(ctx.res, rcode::ServFail);
  }
  FitAnswer(ctx.res, ctx.q, ctx.edns);
}

std::vector<ListenAddr> Proxy::UDPAddrs() const { return impl_->udp_bound; }
std::vector<ListenAddr> Proxy::TCPAddrs() const { return impl_->tcp_bound; }
Cache* Proxy::ResponseCache() const { return impl_->cache.get(); }

}  // namespace brisel::dnsproxy
