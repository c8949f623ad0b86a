// Upstream DNS servers: plain DNS (UDP, retried over TCP when truncated),
// DNS-over-TLS (persistent, pipelined connections) and DNS-over-HTTPS
// (HTTP/2, one multiplexed connection), with bootstrap resolvers for the
// host names in their addresses. Certificates and host names are always
// verified; a failed verification is a failed exchange.
// Thread safety: every Upstream and HostResolver is safe for concurrent use.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/dnsproxy/wire.h"

namespace brisel::dnsproxy {

// Resolves host names of upstream addresses to IP addresses (as text).
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  [[nodiscard]] virtual Result<std::vector<std::string>> LookupHost(const std::string& host) = 0;
};

// A plain-DNS resolver at "ip:port" ("[v6]:port"); asks A and AAAA.
// Error: "invalid bootstrap address {:?}" when the address is not ip:port.
[[nodiscard]] Result<std::shared_ptr<HostResolver>> NewBootstrapResolver(const std::string& addr,
                                                                         Duration timeout);
// Remembers answers for their TTL (at least a minute).
std::shared_ptr<HostResolver> NewCachingResolver(std::shared_ptr<HostResolver> inner);
// Asks all in parallel; the first answer wins.
std::shared_ptr<HostResolver> NewParallelResolver(std::vector<std::shared_ptr<HostResolver>> all);

struct UpstreamOptions {
  // Time allowed for one exchange (and each bootstrap look-up).
  Duration timeout = Second * 5;
  // Resolves host names in addresses; required for names, unused for IPs.
  std::shared_ptr<HostResolver> bootstrap;
  // Trusted certificate authorities (PEM file) used instead of the
  // system's store. Tests point it at their own CA; the engine leaves it
  // empty, so upstreams are verified against the system's store.
  std::string ca_file;
};

// Where a plain-DNS upstream over UDP at a fixed address takes its
// datagrams, so a serving loop can exchange with it on its own sockets.
struct DatagramTarget {
  sockaddr_storage addr{};
  socklen_t addr_len = 0;
  Duration timeout;
};

struct Answer;
// The outcome of an exchange started without waiting.
using ExchangeDone = std::function<void(Result<Packet>)>;

class Upstream : public std::enable_shared_from_this<Upstream> {
 public:
  virtual ~Upstream() = default;
  // Starts one exchange without waiting: done gets its outcome exactly
  // once, on a thread of the upstream's own or of the shared threads for
  // exchanges that wait (possibly before this returns). The default asks
  // Exchange on one of those shared threads; an upstream that can do
  // better (DoH, a chain of them) does.
  virtual void ExchangeAsync(Packet query, ExchangeDone done);
  // The datagram target of a plain UDP upstream at an IP address; null for
  // every other kind, which only Exchange reaches.
  virtual const DatagramTarget* Datagram() const { return nullptr; }
  // A chain of upstreams (the resolver's tiers) whose first step is one
  // plain UDP upstream gives that upstream while the step is in use, so a
  // serving loop asks it on its own sockets like any plain upstream; null
  // otherwise. When the loop's exchange with it fails, the loop hands the
  // query to ContinueAsync, which notes the failure and walks the rest of
  // the chain without waiting.
  virtual const Upstream* DirectFirst() const { return nullptr; }
  // Called only after DirectFirst's upstream failed with err; the default
  // ends with that failure.
  virtual void ContinueAsync(Packet query, Error err, ExchangeDone done);
  // Sends one query in wire form and returns the answer, whose ID equals
  // the query's. Blocks the calling thread for at most the time-out.
  [[nodiscard]] virtual Result<Packet> Exchange(const Packet& query) = 0;
  // The address as configured ("tls://dns.example:853").
  virtual std::string Address() const = 0;
  // Closes connections; later exchanges fail.
  [[nodiscard]] virtual Status Close() = 0;
};
using UpstreamPtr = std::shared_ptr<Upstream>;

// Makes one upstream from an address:
//   "1.1.1.1", "1.1.1.1:53", "[2606:4700::1111]:53", "udp://1.1.1.1",
//   "tcp://1.1.1.1:53" (TCP only), "tls://host[:853]", "https://host[:port]/path".
// Errors: "unsupported upstream address {:?}", bad port or host.
[[nodiscard]] Result<UpstreamPtr> AddressToUpstream(const std::string& addr,
                                                   const UpstreamOptions& opts);

// General upstreams and domain-specific ones from address lines. A line
// "[/a.com/b.com/]addr" sends those domains (and their subdomains) to addr;
// "#" as the address sends them to the general upstreams.
struct UpstreamConfig {
  std::vector<UpstreamPtr> upstreams;
  // Domain (lower case, no final dot) → upstreams; an empty list means the
  // general upstreams.
  std::map<std::string, std::vector<UpstreamPtr>> domain_reserved;
  std::map<std::string, std::vector<UpstreamPtr>> specified_domain;

  // Upstreams for name: the longest matching domain, else the general ones.
  const std::vector<UpstreamPtr>& For(std::string_view name) const;
  [[nodiscard]] Status Close();
};

[[nodiscard]] Result<std::shared_ptr<UpstreamConfig>> ParseUpstreamsConfig(
    const std::vector<std::string>& lines, const UpstreamOptions& opts);

// Exchanges with all upstreams in parallel; returns the first good answer
// (any well-formed reply but SERVFAIL) and the upstream that gave it; when
// none answers, the errors joined.
struct Answer {
  Packet msg;
  UpstreamPtr upstream;
};
[[nodiscard]] Result<Answer> ExchangeParallel(const std::vector<UpstreamPtr>& ups,
                                              const Packet& query);
// ExchangeParallel without waiting: each upstream asked with ExchangeAsync,
// done called once with what ExchangeParallel would return.
void ExchangeParallelAsync(const std::vector<UpstreamPtr>& ups, Packet query,
                           std::function<void(Result<Answer>)> done);
// Runs work on the shared threads for exchanges that wait (16 of them,
// made on first use).
void RunWaiting(std::function<void()> work);

// Checks that answer belongs to query: same ID, a response, and the same
// question (name letter case aside, type, class); one without a question
// never matches.
bool Matches(const Packet& query, const Packet& answer);

}  // namespace brisel::dnsproxy
