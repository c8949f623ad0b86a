#include "internal/dnsproxy/proxy.h"

#include <boost/asio.hpp>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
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
#include "internal/dnsproxy/serve_loop.h"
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

namespace {

// A one-step handler in the two-step form: the function runs whole in
// Begin, waiting on the serving thread if it resolves.
class FunctionHandler final : public RequestHandler {
 public:
  explicit FunctionHandler(Handler fn) : fn_(std::move(fn)) {}
  Step Begin(Proxy& proxy, DNSContext& ctx) override {
    if (Status st = fn_(proxy, ctx); !st) {
      log::Debug("query failed", {{"name", ctx.q.Name()}, {"err", st.error()}});
      ctx.res.clear();
    }
    return Step::Answered;
  }

 private:
  Handler fn_;
};

}  // namespace

std::shared_ptr<RequestHandler> MakeHandler(Handler fn) {
  if (!fn) return nullptr;
  return std::make_shared<FunctionHandler>(std::move(fn));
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
  impl->handler = impl->cfg.handler.get();
  impl->AddStats(impl->cfg.upstream_config.get());
  impl->AddStats(impl->cfg.fallback_upstream_config.get());
  return std::unique_ptr<Proxy>(new Proxy(std::move(impl)));
}

Status Proxy::Impl::StartLoops() {
  const int n = cfg.workers > 0 ? cfg.workers : 2;
  std::vector<ListenAddr> bound;
  for (int i = 0; i < n; i++) {
    auto loop = std::make_unique<ServeLoop>(*this);
    if (auto st = loop->Open(cfg.udp_listen_addrs, &bound); !st) {
      loops.clear();
      return st;
    }
    loops.push_back(std::move(loop));
  }
  for (size_t i = 0; i < bound.size(); i++) {
    if (!SpreadAcrossLoops(loops[0]->ListenFd(i), static_cast<unsigned>(n))) {
      log::Debug("queries reach the serving loops by their senders' addresses",
                 {{"addr", bound[i].String()}, {"err", std::strerror(errno)}});
    }
  }
  udp_bound = std::move(bound);
  return Ok();
}

Status Proxy::Start() {
  Impl& m = *impl_;
  if (auto st = m.StartLoops(); !st) return st;
  boost::system::error_code ec;
  for (const auto& a : m.cfg.tcp_listen_addrs) {
    tcp::endpoint ep(asio::ip::make_address(a.ip), a.port);
    auto acc = std::make_unique<tcp::acceptor>(m.io);
    acc->open(ep.protocol(), ec);
    if (!ec && ep.address().is_v6()) acc->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acc->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acc->bind(ep, ec);
    if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      m.loops.clear();
      m.udp_bound.clear();
      m.acceptors.clear();
      m.tcp_bound.clear();
      return Fail(Errorf("listening on tcp {}: {}", a.String(), ec.message()));
    }
    m.tcp_bound.push_back({a.ip, acc->local_endpoint().port()});
    m.acceptors.push_back(std::move(acc));
  }
  for (auto& l : m.loops) m.loop_threads.emplace_back([l = l.get()] { l->Run(); });
  for (auto& a : m.acceptors) m.Accept(a.get());
  int n = m.cfg.io_threads > 0 ? m.cfg.io_threads : 1;
  for (int i = 0; i < n; i++) m.io_threads.emplace_back([&m] { m.io.run(); });
  return Ok();
}

Status Proxy::Shutdown(const Context& ctx) {
  Impl& m = *impl_;
  if (m.io_threads.empty()) return Ok();
  m.stopping = true;
  asio::post(m.io, [&m] {
    boost::system::error_code ec;
    for (auto& a : m.acceptors) a->close(ec);
    std::lock_guard lock(m.conns_mu);
    for (auto& w : m.conns) {
      if (auto c = w.lock()) asio::post(c->strand, [c] { c->Close(); });
    }
  });
  for (auto& l : m.loops) l->Stop(false);
  // Queries in flight finish (each bounded by its upstream time-outs).
  // The I/O context ends by itself once every connection is closed and its
  // reads have come back aborted (giving their buffers back); stopping it
  // outright is only for when the time runs out.
  auto done = std::async(std::launch::async, [&m] {
    for (auto& t : m.loop_threads) t.join();
    for (auto& t : m.io_threads) t.join();
  });
  Status st = Ok();
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (ctx.Done() && st) {
      st = Fail(Error("shutting down: queries still in flight when the time ran out"));
      for (auto& l : m.loops) l->Stop(true);
      m.io.stop();
    }
  }
  done.get();
  m.io_threads.clear();
  m.loop_threads.clear();
  m.acceptors.clear();
  return st;
}

Status Proxy::Resolve(DNSContext& ctx) {
  Impl& m = *impl_;
  Cache* cache = m.CacheFor(ctx);
  if (cache && cache->Get(ctx.req, ctx.q, &ctx.res)) {
    ctx.cached = true;
    return Ok();
  }
  auto r = m.ExchangeBalanced(m.UpstreamsFor(ctx).For(ctx.q.Name()), ctx.req);
  if (!r && !ctx.custom_upstream && m.cfg.fallback_upstream_config) {
    auto fb = ExchangeParallel(m.cfg.fallback_upstream_config->For(ctx.q.Name()), ctx.req);
    if (!fb) return Fail(Error::Join({r.error(), fb.error()}));
    r = std::move(fb);
  }
  if (!r) return Fail(r.error());
  ctx.res = std::move(r->msg);
  ctx.upstream = r->upstream.get();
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

bool Proxy::Impl::Prepare(DNSContext& ctx) {
  ctx.res.clear();
  ctx.malformed = false;
  ctx.edns = Edns{};
  // A query without a question (one carrying only a DNS cookie, say) is
  // no one's to decide here: it goes to the upstream as it is.
  if (!ParseQuestion(ctx.req, &ctx.q) && !ParseNoQuestion(ctx.req, &ctx.q)) {
    AnswerUnreadable(ctx);
    return true;
  }
  if (ctx.q.IsResponse()) {
    ctx.malformed = true;
    return true;
  }
  // A compressed question (pointers from the question are nothing a real
  // client sends) goes on in full, so no upstream reads it differently.
  if (!ctx.q.NoQuestion() && ctx.q.question_end != kHeaderSize + ctx.q.wire_len + 4) ExpandQuestion(ctx.req, &ctx.q);
  if (int rc = Refusal(ctx, cfg.refuse_any); rc >= 0) {
    ctx.res = ctx.req;
    MakeReply(ctx.res, rc);
    return true;
  }
  if (!ctx.own && ctx.edns.count > 0) ctx.own = IsMarkedOwn(ctx.req, ctx.q);
  return false;
}

void Proxy::Impl::Conclude(DNSContext& ctx, Status st) {
  if (!st || ctx.res.empty()) {
    if (!st) log::Debug("query failed", {{"name", ctx.q.Name()}, {"err", st.error()}});
    ctx.res = ctx.req;
    MakeReply(ctx.res, rcode::ServFail);
  }
  // An answer to a query without a question goes back as the upstream gave
  // it, under the asker's ID.
  if (ctx.q.NoQuestion()) {
    if (ctx.res.size() >= kHeaderSize) Put16(ctx.res.data(), ctx.q.id);
    return;
  }
  FitAnswer(ctx.res, ctx.q, ctx.edns);
}

void Proxy::Serve(DNSContext& ctx) {
  Impl& m = *impl_;
  if (m.Prepare(ctx)) return;
  if (m.handler && m.handler->Begin(*this, ctx) == RequestHandler::Step::Answered) {
    return m.Conclude(ctx, Ok());
  }
  Status st = Resolve(ctx);
  if (m.handler) st = m.handler->Finish(*this, ctx, std::move(st));
  m.Conclude(ctx, std::move(st));
}

std::vector<ListenAddr> Proxy::UDPAddrs() const { return impl_->udp_bound; }
std::vector<ListenAddr> Proxy::TCPAddrs() const { return impl_->tcp_bound; }
Cache* Proxy::ResponseCache() const { return impl_->cache.get(); }

}  // namespace brisel::dnsproxy
