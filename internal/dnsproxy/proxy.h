// The DNS forwarding proxy: UDP and TCP listeners, a request handler that
// decides each query (or plain forwarding without one), a response cache,
// load balancing, domain-specific and fallback upstreams, and ANY refusal.
// Queries are served on a few serving threads that never wait for an
// upstream (the threads are listed above class Proxy). Record fields are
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
#include "internal/dnsproxy/own_queries.h"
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

// What a request handler keeps of one query between its two steps (see
// RequestHandler). A context keeps it from query to query, so a handler
// makes it once per context, not once per query.
struct HandlerState {
  virtual ~HandlerState() = default;
};

class Upstream;

// One query as it passes through the proxy.
struct DNSContext {
  Packet req;
  Question q;  // parsed from req before the handler runs
  Edns edns;   // read from req with q
  Packet res;  // the answer; empty until someone sets it
  Proto proto = Proto::UDP;
  std::string client_ip;
  // The upstream that answered, set by Resolve; valid while the upstream
  // configuration it came from lives.
  const Upstream* upstream = nullptr;
  // Set by a handler to resolve this query through another configuration.
  std::shared_ptr<CustomUpstreamConfig> custom_upstream;
  bool cached = false;  // answered from a cache
  // Set by Serve for a message it could not read (answered FORMERR, if at
  // all); a stream transport closes the connection after it.
  bool malformed = false;
  // One of the engine's own queries (a probe sent through OwnQueries, or
  // served by the engine itself): answered like any other, recorded as
  // nobody's browsing.
  bool own = false;
  // The handler's own state; see HandlerState.
  std::unique_ptr<HandlerState> state;
};

class Proxy;

// Decides queries in two steps, so that no serving thread ever waits for an
// upstream: Begin decides and either answers or asks for the query to be
// resolved; once the cache or an upstream has answered (or failed), Finish
// sees the answer. Thread safety: Begin and Finish are called from many
// threads at once, and one query's Finish may run on another thread than
// its Begin.
class RequestHandler {
 public:
  enum class Step { Answered, Resolve };
  virtual ~RequestHandler() = default;
  // Answers ctx itself (ctx.res; left empty it is answered SERVFAIL) and
  // returns Answered, or returns Resolve: the proxy resolves ctx as Resolve
  // does, with ctx.req and ctx.custom_upstream as Begin left them.
  virtual Step Begin(Proxy& proxy, DNSContext& ctx) = 0;
  // The second step of a resolved query, with the resolution's outcome. An
  // error (or no answer) is answered SERVFAIL.
  [[nodiscard]] virtual Status Finish(Proxy& proxy, DNSContext& ctx, Status resolved) {
    (void)proxy, (void)ctx;
    return resolved;
  }
  // Called by a serving thread after every round of queries, so a handler
  // that gathers work per thread can hand it on.
  virtual void Flush() {}
};

// A one-step handler: sets ctx.res itself or calls proxy.Resolve, which
// waits on the serving thread. For tests and simple tools; the engine's
// handler is a RequestHandler. An error (or no answer) is answered SERVFAIL.
using Handler = std::function<Status(Proxy&, DNSContext&)>;
// A one-step handler in the two-step form: it runs whole in Begin. Null
// for an empty function.
std::shared_ptr<RequestHandler> MakeHandler(Handler fn);

enum class UpstreamMode { LoadBalance, Parallel };

struct ProxyConfig {
  // Where to listen; port 0 picks a free port (see UDPAddrs/TCPAddrs).
  std::vector<ListenAddr> udp_listen_addrs;
  std::vector<ListenAddr> tcp_listen_addrs;
  // General (and domain-specific) upstreams; required.
  std::shared_ptr<UpstreamConfig> upstream_config;
  // Used when the general upstreams fail; may be null.
  std::shared_ptr<UpstreamConfig> fallback_upstream_config;
  // Decides each query; with neither, every query is forwarded. The
  // handler must outlive the proxy.
  std::shared_ptr<RequestHandler> handler;
  UpstreamMode upstream_mode = UpstreamMode::LoadBalance;
  // The response cache, on only when enabled with a positive size (bytes).
  bool cache_enabled = false;
  int64_t cache_size_bytes = 0;
  // The engine's own probes: a UDP query from a socket held there is
  // marked DNSContext::own. May be null.
  std::shared_ptr<OwnQueries> own_queries;
  // Answer queries of type ANY with NOTIMP before the handler sees them.
  bool refuse_any = false;
  // Serving threads (0: 2), each with its own socket on every UDP address.
  int workers = 0;
  // Threads running the I/O context: TCP accepts, reads and writes (0: 1).
  int io_threads = 0;
  // TCP connections open at once (0: 1000); at the cap a new connection
  // makes room by closing the one idle longest, or is closed itself.
  int max_tcp_connections = 0;
  // How long a new TCP connection may take to send its first query, and
  // then the longest silence between queries (0: 30 s and 2 minutes).
  Duration tcp_first_query_timeout;
  Duration tcp_idle_timeout;
};

// Threads. Each of `workers` serving threads runs an event loop (serve_loop.h)
// over the UDP socket of every UDP address (one socket, read by all of
// them: whichever thread is free takes what waits), its own sockets to the
// plain upstreams, and an inbox. It receives queries in
// batches (recvmmsg), decides each (Begin), answers blocked and cached ones
// at once, sends the rest to a plain upstream without waiting, matches the
// upstreams' replies to their queries, finishes them (Finish) and sends the
// round's answers in one batch (sendmmsg). Every other upstream is asked
// without waiting too (Upstream::ExchangeAsync): a DoH upstream, or a chain
// of them, answers from its own thread; a kind that can only wait (DoT, a
// host name, TCP, a truncated answer asked again) waits on one of the 16
// shared threads for exchanges that wait; either way the answer comes back
// through the loop's inbox, at most 256 per upstream and loop at a time;
// each DoT upstream drives its connection on an I/O thread of its own and
// each DoH upstream its curl multi handle on a thread of its own. TCP:
// io_threads threads run one Asio I/O context that accepts connections and
// reads length-prefixed queries on each connection's strand; each query is
// handed to a serving loop, and answers go back through the strand in the
// order they finish. Shutdown closes the listeners, lets the loops finish
// what is in flight, then joins them and the I/O threads.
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
  // fallback), filling ctx.res and ctx.upstream; waits for the answer.
  [[nodiscard]] Status Resolve(DNSContext& ctx);

  // Serves one message as a listener would (handler, refusals, failure
  // answers: FORMERR for a message it cannot read, two OPT records or a
  // question the handler cannot read, BADVERS for an EDNS version above 0,
  // NOTIMP for an opcode other than QUERY) and fits every answer to its
  // query (FitAnswer); for callers that bring their own transport. Waits
  // for the upstream on the calling thread.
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
