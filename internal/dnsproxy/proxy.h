// The DNS forwarding proxy: UDP and TCP listeners, a request handler that
// decides each query (or plain forwarding without one), a response cache,
// load balancing, domain-specific and fallback upstreams, and ANY refusal. A
// UDP query is served on the thread that received it, a TCP one on a worker
// pool (the threads are listed above class Proxy). Record fields are
// snake_case, after the forwarding-proxy library this package is modelled on.
// Thread safety: Start and Shutdown are for one owner; Resolve is safe for
// concurrent use (the handler calls it from many serving threads at once).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/dnsproxy/cache.h"
#include "internal/dnsproxy/upstream.h"
#include "internal/dnsproxy/wire.h"

namespace brisel::dnsproxy {

enum class Proto { UDP, TCP };

struct ListenAddr {
  std::string ip;
  uint16_t port = 0;
  std::string String() const;
};

// An upstream configuration with its own cache, for queries that a handler
// sends somewhere other than the general upstreams.
struct CustomUpstreamConfig {
  std::shared_ptr<UpstreamConfig> upstreams;
  std::unique_ptr<Cache> cache;  // null without a cache
  [[nodiscard]] Status Close();
};
std::shared_ptr<CustomUpstreamConfig> NewCustomUpstreamConfig(std::shared_ptr<UpstreamConfig> ups,
                                                              bool cache_enabled,
                                                              int64_t cache_size_bytes);

// One query as it passes through the proxy.
struct DNSContext {
  Packet req;
  Question q;  // parsed from req before the handler runs
  Edns edns;   // read from req with q
  Packet res;  // the answer; empty until someone sets it
  Proto proto = Proto::UDP;
  std::string client_ip;
  UpstreamPtr upstream;  // the upstream that answered, set by Resolve
  // Set by a handler to resolve this query through another configuration.
  std::shared_ptr<CustomUpstreamConfig> custom_upstream;
  bool cached = false;  // answered from a cache
  // Set by Serve for a message it could not read (answered FORMERR, if at
  // all); a stream transport closes the connection after it.
  bool malformed = false;
};

class Proxy;
// Decides one query: sets ctx.res itself or calls proxy.Resolve. An error
// (or no answer) is answered SERVFAIL.
using Handler = std::function<Status(Proxy&, DNSContext&)>;

enum class UpstreamMode { LoadBalance, Parallel };

struct ProxyConfig {
  // Where to listen; port 0 picks a free port (see UDPAddrs/TCPAddrs).
  std::vector<ListenAddr> udp_listen_addrs;
  std::vector<ListenAddr> tcp_listen_addrs;
  // General (and domain-specific) upstreams; required.
  std::shared_ptr<UpstreamConfig> upstream_config;
  // Used when the general upstreams fail; may be null.
  std::shared_ptr<UpstreamConfig> fallback_upstream_config;
  // Decides each query; null forwards every query.
  Handler request_handler;
  UpstreamMode upstream_mode = UpstreamMode::LoadBalance;
  // The response cache, on only when enabled with a positive size (bytes).
  bool cache_enabled = false;
  int64_t cache_size_bytes = 0;
  // Answer queries of type ANY with NOTIMP before the handler sees them.
  bool refuse_any = false;
  // Threads serving queries (0: 64): the TCP worker pool, and the UDP
  // serving threads shared among the UDP sockets (at least 4 a socket).
  int workers = 0;
  // Threads running the I/O context: TCP accepts, reads and writes (0: 2).
  int io_threads = 0;
  // TCP connections open at once (0: 1000); at the cap a new connection
  // makes room by closing the one idle longest, or is closed itself.
  int max_tcp_connections = 0;
  // How long a new TCP connection may take to send its first query, and
  // then the longest silence between queries (0: 30 s and 2 minutes).
  Duration tcp_first_query_timeout;
  Duration tcp_idle_timeout;
};

// Threads. UDP: each UDP socket has serving threads of its own (its share of
// workers, at least four), each blocked in recvfrom with a short time-out;
// the thread that receives a query decides it, resolves it and sends the
// answer itself, keeping its buffers from query to query. TCP: io_threads
// threads run one Asio I/O context that accepts connections and reads
// length-prefixed queries on each connection's strand; each query is served
// on a pool of `workers` threads, and answers go back through the strand in
// the order they finish. Upstreams: a plain exchange runs on the thread that
// serves the query; each DoT upstream drives its connection on an I/O thread
// of its own and each DoH upstream its curl multi handle on a thread of its
// own, while the serving thread waits for the answer; parallel exchanges and
// the bootstrap resolvers ask each server on a short-lived thread. Shutdown
// closes the listeners, then joins the UDP threads, the worker pool and the
// I/O threads.
class Proxy {
 public:
  // Checks the configuration; nothing listens yet.
  [[nodiscard]] static Result<std::unique_ptr<Proxy>> New(ProxyConfig cfg);
  ~Proxy();

  // Opens every listener. Error when an address cannot be bound.
  [[nodiscard]] Status Start();
  // Closes the listeners and waits for queries in flight, within ctx.
  [[nodiscard]] Status Shutdown(const Context& ctx);

  // Answers ctx from the cache or the upstreams (custom, general, then
  // fallback), filling ctx.res and ctx.upstream.
  [[nodiscard]] Status Resolve(DNSContext& ctx);

  // Serves one message as a listener would (handler, refusals, failure
  // answers: FORMERR for a message it cannot read, two OPT records or a
  // question the handler cannot read, BADVERS for an EDNS version above 0,
  // NOTIMP for an opcode other than QUERY) and fits every answer to its
  // query (FitAnswer); for callers that bring their own transport.
  void Serve(DNSContext& ctx);

  // The bound addresses, after Start.
  std::vector<ListenAddr> UDPAddrs() const;
  std::vector<ListenAddr> TCPAddrs() const;
  Cache* ResponseCache() const;

  struct Impl;

 private:
  explicit Proxy(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brisel::dnsproxy
