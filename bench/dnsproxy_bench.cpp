// links: brisel_dnsproxy
// The proxy's per-query path: serving a query from the response cache and
// from a handler that answers itself, counting heap allocations per query
// (the goal is none once buffers are warm), both as a call and as UDP round
// trips through the serving loops of a real listener on 127.0.0.1.
#include <benchmark/benchmark.h>

#include <atomic>
#include <sys/socket.h>
#include <cstdlib>
#include <new>

#include "internal/dnsproxy/netutil.h"
#include "internal/dnsproxy/proxy.h"

// Counting replacements of the global allocation functions; GCC cannot see
// that new and delete here are a matching pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> g_allocs{0};
}  // namespace

void* operator new(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace brisel::dnsproxy {
namespace {

// An upstream that answers every query with one A record, in memory.
class StaticUpstream final : public Upstream {
 public:
  Result<Packet> Exchange(const Packet& query) override {
    Packet a = query;
    a[2] |= 0x80;
    a[3] = 0x80;
    Put16(&a[6], 1);
    const uint8_t rr[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0x0E, 0x10, 0, 4, 192, 0, 2, 1};
    a.insert(a.end(), rr, rr + sizeof rr);
    return a;
  }
  std::string Address() const override { return "static"; }
  Status Close() override { return Ok(); }
};

std::unique_ptr<Proxy> MakeProxy(Handler h, int64_t cache) {
  ProxyConfig cfg;
  cfg.udp_listen_addrs = {{"127.0.0.1", 0}};
  cfg.upstream_config = std::make_shared<UpstreamConfig>();
  cfg.upstream_config->upstreams.push_back(std::make_shared<StaticUpstream>());
  cfg.handler = MakeHandler(std::move(h));
  cfg.cache_enabled = cache > 0;
  cfg.cache_size_bytes = cache;
  cfg.refuse_any = true;
  return std::move(*Proxy::New(cfg));
}

void BM_ServeFromCache(benchmark::State& state) {
  auto proxy = MakeProxy(nullptr, 1 << 22);
  DNSContext ctx;
  ctx.req = BuildQuery("www.example.com", qtype::A, 1);
  ctx.res.reserve(4096);
  proxy->Serve(ctx);  // fills the cache
  long before = g_allocs.load();
  for (auto _ : state) {
    proxy->Serve(ctx);
    benchmark::DoNotOptimize(ctx.res.data());
  }
  state.counters["allocs/query"] =
      benchmark::Counter(static_cast<double>(g_allocs.load() - before) / state.iterations());
}
BENCHMARK(BM_ServeFromCache);

void BM_ServeBlockedByHandler(benchmark::State& state) {
  auto proxy = MakeProxy(
      [](Proxy&, DNSContext& c) -> Status {
        c.res.assign(c.req.begin(), c.req.end());
        MakeReply(c.res, rcode::NXDomain);
        return Ok();
      },
      0);
  DNSContext ctx;
  ctx.req = BuildQuery("ads.tracker.example", qtype::A, 1);
  ctx.res.reserve(4096);
  long before = g_allocs.load();
  for (auto _ : state) {
    proxy->Serve(ctx);
    benchmark::DoNotOptimize(ctx.res.data());
  }
  state.counters["allocs/query"] =
      benchmark::Counter(static_cast<double>(g_allocs.load() - before) / state.iterations());
}
BENCHMARK(BM_ServeBlockedByHandler);

// Round trips through the serving loops, the client's socket and buffers
// made up front, so every allocation counted is the proxy's. Arg 0: the
// answer comes from the cache; 1: the handler blocks the name.
void BM_UDPRoundTrip(benchmark::State& state) {
  const bool blocked = state.range(0) == 1;
  auto proxy = MakeProxy(blocked ? Handler([](Proxy&, DNSContext& c) -> Status {
                           c.res.assign(c.req.begin(), c.req.end());
                           MakeReply(c.res, rcode::NXDomain);
                           return Ok();
                         })
                                 : Handler(),
                         1 << 22);
  if (!proxy->Start()) {
    state.SkipWithError("cannot listen");
    return;
  }
  auto addr = proxy->UDPAddrs()[0];
  socklen_t len = 0;
  auto to = SockAddr(addr.ip, addr.port, &len);
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*to), len);
  const timeval tv{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  Packet q = BuildQuery("www.example.com", qtype::A, 1);
  uint8_t buf[4096];
  auto trip = [&] { return ::send(fd.get(), q.data(), q.size(), 0) > 0 && ::recv(fd.get(), buf, sizeof buf, 0) > 0; };
  for (int i = 0; i < 100; i++) (void)trip();  // warms the loops' buffers and the cache
  long before = g_allocs.load();
  for (auto _ : state) {
    if (!trip()) state.SkipWithError("no answer");
  }
  state.counters["allocs/query"] =
      benchmark::Counter(static_cast<double>(g_allocs.load() - before) / state.iterations());
  (void)proxy->Shutdown(Context::Background());
}
BENCHMARK(BM_UDPRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
}  // namespace brisel::dnsproxy

BENCHMARK_MAIN();
