// The proxy's private parts, shared by its sources (proxy.cpp: listeners,
// resolving and serving; serve_loop.cpp: the serving threads; tcp_conn.cpp:
// TCP connections and their bounds): the limits, the query contexts and
// Proxy::Impl.
// Thread safety: Impl's fields are fixed after Start but for the pool and
// the connection list, each under its own mutex, and the atomics.
#pragma once

#include <boost/asio.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "internal/dnsproxy/proxy.h"

namespace brisel::dnsproxy {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using tcp = asio::ip::tcp;

// The wait for a TCP connection's first query is unbound's (its
// tcp-idle-timeout): 30 seconds, cut to 1% of that when more than half the
// connection slots are taken, to 0.2% above 65% and to nothing above 80%,
// never below 200 ms, so idle connections cannot crowd out real clients.
inline constexpr auto kTCPFirstQuery = std::chrono::seconds(30);
inline constexpr auto kTCPFirstQueryFloor = std::chrono::milliseconds(200);
// The longest silence between later queries on one connection.
inline constexpr auto kTCPIdle = std::chrono::seconds(120);
inline constexpr int kMaxTCPConns = 1000;
// Queries of one connection being served or waiting for the client to read
// their answers; at this many the connection is not read until one is
// written, so a client that never reads costs a bounded amount.
inline constexpr int kMaxPendingPerConn = 8;
// A message arrives in pieces of at most this many bytes, the buffer
// growing with what really came rather than with what the length promised.
inline constexpr size_t kReadChunk = 4096;
// No DNS query over UDP is larger: clients offer at most 4096-byte answers.
inline constexpr size_t kMaxUDPQuery = 4096;
inline constexpr size_t kMaxPooled = 512;
// A pooled buffer grown past this by a large message is given back.
inline constexpr size_t kMaxPooledBuffer = 16384;

class ServeLoop;
struct TCPConn;

// A query context reused from query to query, with what the serving loop
// needs while the query waits for an upstream.
struct Job : DNSContext {
  // Where the answer goes: the UDP client (reply_fd is the loop's socket it
  // came in on), or a TCP connection.
  sockaddr_storage peer{};
  socklen_t peer_len = 0;
  int reply_fd = -1;
  std::shared_ptr<TCPConn> conn;
  bool pooled = false;  // from the ContextPool, returned there when done
  // How far its resolution has come: the upstreams it is tried on in
  // order (first is tried first, then the rest), the errors met, and the
  // ID the client gave it while another goes to the upstream.
  enum class Phase : uint8_t { New, Deciding, Exchanging, Offloaded, FallingBack };
  Phase phase = Phase::New;
  const std::vector<UpstreamPtr>* ups = nullptr;
  size_t tried = 0, first = 0;
  const Upstream* asked = nullptr;  // the upstream of the exchange under way
  // The chain whose first step the loop is asking itself (DirectFirst);
  // a failure goes on down that chain.
  const Upstream* chain = nullptr;
  const Upstream* offloaded_to = nullptr;
  std::chrono::steady_clock::time_point sent;
  uint16_t client_id = 0;
  bool offload_ok = false;
  uint64_t client_key = 0;   // ClientShares::Key of client_ip, while offloaded
  Job* wait_next = nullptr;  // in its upstream's wait list
  std::vector<Error> errs;

  void Reset() {
    req.clear();
    res.clear();
    client_ip.clear();
    upstream = nullptr;
    custom_upstream.reset();
    conn.reset();
    cached = malformed = own = false;
    phase = Phase::New;
    ups = nullptr;
    asked = chain = nullptr;
    tried = first = 0;
    errs.clear();
  }
};

// Reusable query contexts, so the per-query path reuses its buffers.
class ContextPool {
 public:
  std::unique_ptr<Job> Get() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        auto c = std::move(free_.back());
        free_.pop_back();
        return c;
      }
    }
    auto c = std::make_unique<Job>();
    c->req.reserve(512);
    c->pooled = true;
    return c;
  }
  void Put(std::unique_ptr<Job> c) {
    c->Reset();
    if (c->req.capacity() > kMaxPooledBuffer) Packet().swap(c->req);
    if (c->res.capacity() > kMaxPooledBuffer) Packet().swap(c->res);
    std::lock_guard lock(mu_);
    if (free_.size() < kMaxPooled) free_.push_back(std::move(c));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Job>> free_;
};

// Round-trip estimate of one upstream, for load balancing.
struct UpstreamStats {
  std::atomic<int64_t> ewma_ns{0};
};

struct Proxy::Impl {
  ProxyConfig cfg;
  RequestHandler* handler = nullptr;  // cfg.handler, or the wrapped function
  std::unique_ptr<Cache> cache;
  std::unordered_map<const Upstream*, std::unique_ptr<UpstreamStats>> stats;  // fixed after New
  asio::io_context io;
  std::vector<std::thread> io_threads;
  std::vector<std::unique_ptr<ServeLoop>> loops;
  std::vector<std::thread> loop_threads;
  std::atomic<uint32_t> next_loop{0};
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<ListenAddr> udp_bound, tcp_bound;
  ContextPool pool;
  std::atomic<bool> stopping{false};
  std::mutex conns_mu;
  std::vector<std::weak_ptr<TCPConn>> conns;
  int max_conns = kMaxTCPConns;
  std::chrono::nanoseconds first_query = kTCPFirstQuery, idle = kTCPIdle;
  Proxy* self = nullptr;

  void AddStats(const std::vector<UpstreamPtr>& ups) {
    for (const auto& u : ups) stats.try_emplace(u.get(), std::make_unique<UpstreamStats>());
  }
  void AddStats(const UpstreamConfig* c) {
    if (!c) return;
    AddStats(c->upstreams);
    for (const auto* m : {&c->domain_reserved, &c->specified_domain}) {
      for (const auto& [d, ups] : *m) AddStats(ups);
    }
  }

  Result<Answer> ExchangeBalanced(const std::vector<UpstreamPtr>& ups, const Packet& req);
  // The steps every transport shares. Prepare parses and refuses; true
  // when ctx is answered already. Conclude turns a failure into SERVFAIL
  // and fits the answer to the query.
  bool Prepare(DNSContext& ctx);
  void Conclude(DNSContext& ctx, Status st);
  // The cache and upstreams a query is resolved through.
  // A message without a question is never cached: it is forwarded as it is.
  Cache* CacheFor(const DNSContext& ctx) const {
    if (ctx.q.NoQuestion()) return nullptr;
    return ctx.custom_upstream ? ctx.custom_upstream->cache.get() : cache.get();
  }
  const UpstreamConfig& UpstreamsFor(const DNSContext& ctx) const {
    return ctx.custom_upstream ? *ctx.custom_upstream->upstreams : *cfg.upstream_config;
  }
  [[nodiscard]] Status StartLoops();
  void Accept(tcp::acceptor* acc);
  bool Admit(const std::shared_ptr<TCPConn>& conn, std::chrono::nanoseconds* first_query);
};

}  // namespace brisel::dnsproxy
