// links: brisel_filter brisel_handler brisel_lists brisel_dnsproxy brisel_store brisel_platform
// The query handler's own cost for a blocked name, which it answers without
// going upstream: the verdict, the block answer written into the reused
// response buffer, and the event handed to the statistics store in rounds
// of 32, as a serving loop does. Also counts heap allocations per query
// (the verdict's texts; the events reuse their buffers once warm). And the
// deciding step for allowed names, with and without a block beneath.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "internal/dnsproxy/proxy.h"
#include "internal/filter/engine.h"
#include "internal/handler/handler.h"
#include "internal/store/store.h"

namespace {
std::atomic<uint64_t> g_allocs{0};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace brisel::handler {
namespace {

using filter::Bundle;
using filter::Engine;

struct Fixture {
  std::shared_ptr<Engine> engine = std::make_shared<Engine>();
  std::shared_ptr<store::Store> db;
  std::unique_ptr<Handler> handler;
  std::unique_ptr<dnsproxy::Proxy> proxy;
  std::vector<std::string> names;
  std::string dir;

  explicit Fixture(bool record) {
    const char* data = std::getenv("BRISEL_DATA_DIR");
    const std::string list = (data != nullptr && *data != '\0' ? std::string(data)
                                                                : std::string(BRISEL_SOURCE_DIR) + "/../shared/data") +
                             "/blocked-domains.txt";
    Bundle b;
    b.ID = 2000;
    b.Name = "Blocklist";
    b.Path = list;
    (void)engine->Load({b});
    std::ifstream in(list);
    for (std::string line; std::getline(in, line) && names.size() < 50000;) names.push_back(line);
    HandlerConfig hc;
    hc.Engine = engine;
    if (record) {
      std::string tmpl = "/tmp/brisel-handler-bench-XXXXXX";
      dir = mkdtemp(tmpl.data());
      db = std::shared_ptr<store::Store>(std::move(*store::Store::Open({.Path = dir + "/b.db"})));
      hc.Recorder = db;
    }
    handler = NewHandler(std::move(hc));
    dnsproxy::ProxyConfig pc;
    pc.udp_listen_addrs = {{"127.0.0.1", 0}};  // never started: blocked names are answered here
    pc.upstream_config = *dnsproxy::ParseUpstreamsConfig({"127.0.0.1:9"}, {});
    auto made = dnsproxy::Proxy::New(pc);
    if (!made) {
      std::fprintf(stderr, "proxy: %s\n", made.error().what());
      std::exit(1);
    }
    proxy = std::move(*made);
  }
  ~Fixture() {
    if (db) (void)db->Close();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// One fixture per argument for the whole run (threads share it).
Fixture* Shared(bool record) {
  static Fixture* const plain = new Fixture(false);
  static Fixture* const recording = new Fixture(true);
  return record ? recording : plain;
}

void BM_BlockedQuery(benchmark::State& state) {
  Fixture* f = Shared(state.range(0) != 0);
  std::vector<dnsproxy::DNSContext> ctxs(256);
  size_t i = static_cast<size_t>(state.thread_index()) * 7919;
  for (auto& c : ctxs) {
    c.req = dnsproxy::BuildQuery(f->names[i++ % f->names.size()], 1, 1);
    dnsproxy::ParseQuestion(c.req, &c.q);
    c.res.reserve(512);
    c.client_ip = "127.0.0.1";
  }
  const Context bg = Context::Background();
  // As a serving loop does: the thread flushes its gathered events after
  // every round of 32 queries (and once before, which marks it as one).
  f->handler->Flush();
  uint64_t before = g_allocs.load();
  size_t k = 0;
  for (auto _ : state) {
    auto& c = ctxs[k++ & 255];
    benchmark::DoNotOptimize(f->handler->ServeDNS(bg, *f->proxy, c));
    if ((k & 31) == 0) f->handler->Flush();
  }
  f->handler->Flush();
  // Allocations are counted process-wide: each thread's share of the
  // delta over all threads' queries, summed back to one figure.
  state.counters["allocs/query"] = benchmark::Counter(
      static_cast<double>(g_allocs.load() - before) /
      static_cast<double>(state.iterations() * static_cast<uint64_t>(state.threads()) *
                          static_cast<uint64_t>(state.threads())));
  if (state.thread_index() == 0 && f->db) {
    state.counters["dropped"] = static_cast<double>(f->db->Dropped());
  }
}
BENCHMARK(BM_BlockedQuery)->Arg(0)->Arg(1)->ArgName("record")->Threads(1)->Threads(2);

// The deciding step alone for names the person allows: with lifted=1 each
// allow lifts a block of the list, with lifted=0 none (a name no list has),
// and with lifted=2 nothing allows the name and nothing blocks it, the
// common road, which asks for no block beneath. The figures tell what the
// look for a lifted block costs an allowed lookup.
void BM_AllowedDecision(benchmark::State& state) {
  static Fixture* const f = [] {
    auto* fx = new Fixture(false);
    std::vector<std::string> allow;
    for (size_t i = 0; i < 256; ++i) {
      allow.push_back(fx->names[i * 97 % fx->names.size()]);
      allow.push_back("kept-" + std::to_string(i) + ".example.org");
    }
    fx->engine->LoadUser({}, allow);
    return fx;
  }();
  const int64_t mode = state.range(0);
  std::vector<dnsproxy::DNSContext> ctxs(256);
  for (size_t i = 0; i < ctxs.size(); ++i) {
    const std::string name = mode == 1   ? f->names[i * 97 % f->names.size()]
                             : mode == 0 ? "kept-" + std::to_string(i) + ".example.org"
                                         : "free-" + std::to_string(i) + ".example.org";
    ctxs[i].req = dnsproxy::BuildQuery(name, 1, 1);
    dnsproxy::ParseQuestion(ctxs[i].req, &ctxs[i].q);
    ctxs[i].client_ip = "127.0.0.1";
  }
  for (auto& c : ctxs) (void)f->handler->Begin(*f->proxy, c);  // warm
  const uint64_t before = f->handler->Counters().Allowed;
  size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f->handler->Begin(*f->proxy, ctxs[k++ & 255]));
  state.counters["exceptions/query"] = static_cast<double>(f->handler->Counters().Allowed - before) /
                                       static_cast<double>(state.iterations());
}
BENCHMARK(BM_AllowedDecision)->Arg(1)->Arg(0)->Arg(2)->ArgName("lifted");

}  // namespace
}  // namespace brisel::handler

BENCHMARK_MAIN();
