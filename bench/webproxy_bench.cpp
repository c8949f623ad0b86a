// links: brisel_webproxy brisel_guard brisel_platform
// Site certificates of the web filter: issuing one for a new host (cold: one
// RSA-2048 signature) and handing out a cached one (warm), and whole TLS
// handshakes per second through an in-memory TLS server that presents the
// issuer's certificates for N distinct server names (the first pass over
// the names signs, later passes are cached).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "internal/platform/sim_testing.h"
#include "internal/webproxy/handshake_testing.h"
#include "internal/webproxy/issuer.h"

namespace brisel::webproxy {
namespace {

const CA& Authority() {
  static platform::ScopedMachine* machine = new platform::ScopedMachine();
  static const CA ca = Create(machine->Root() + "/ca").value();
  return ca;
}

std::unique_ptr<Issuer> NewIssuer() { return newIssuer(Authority()).value(); }

void BM_IssueCold(benchmark::State& state) {
  auto issuer = NewIssuer();
  uint64_t n = 0;
  for (auto _ : state) {
    auto cert = issuer->get("host" + std::to_string(n++) + ".example.org");
    benchmark::DoNotOptimize(cert);
  }
}
BENCHMARK(BM_IssueCold)->Unit(benchmark::kMicrosecond);

void BM_IssueWarm(benchmark::State& state) {
  auto issuer = NewIssuer();
  const std::string host = "www.example.org";
  (void)issuer->get(host);
  for (auto _ : state) {
    auto cert = issuer->get(host);
    benchmark::DoNotOptimize(cert);
  }
}
BENCHMARK(BM_IssueWarm)->Unit(benchmark::kNanosecond)->ThreadRange(1, 4);

void BM_Handshake(benchmark::State& state) {
  const int names = static_cast<int>(state.range(0));
  auto issuer = NewIssuer();
  auto server = testing::ServerContext(issuer.get());
  auto client = testing::ClientContext(Authority());
  int i = 0, failed = 0;
  for (auto _ : state) {
    auto r = testing::Handshake(server.get(), client.get(), "site" + std::to_string(i++ % names) + ".example.net");
    failed += !r.ok || r.verify != 0;
  }
  state.counters["handshakes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["signed"] = static_cast<double>(issuer->issued());
  state.counters["failed"] = failed;
}
BENCHMARK(BM_Handshake)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace brisel::webproxy

BENCHMARK_MAIN();
