// links: brisel_lookalike
// Imitates on a stream of real, allowed domain names: the per-name latency
// (median and p99 on one thread) and the throughput on one and on several
// threads sharing one matcher. Reads allowed-domains.txt from
// $BRISEL_DATA_DIR, else ../shared/data beside the repository.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "internal/lookalike/lookalike.h"

namespace {

std::string DataDir() {
  if (const char* d = std::getenv("BRISEL_DATA_DIR"); d && *d) return d;
  return std::string(BRISEL_SOURCE_DIR) + "/../shared/data";
}

const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    std::ifstream in(DataDir() + "/allowed-domains.txt");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] != '#') out.push_back(line);
    }
    return out;
  }();
  return names;
}

const std::shared_ptr<brisel::lookalike::Matcher>& Shared() {
  static const auto m = brisel::lookalike::New({"grandmasbakery.co.uk", "mybank.example.com"});
  return m;
}

// One timed call per name over the whole stream, three rounds.
void PrintLatency() {
  const auto& names = Names();
  const auto& m = Shared();
  std::vector<double> ns;
  ns.reserve(names.size() * 3);
  size_t matched = 0;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& n : names) {
      auto t0 = std::chrono::steady_clock::now();
      auto r = m->Imitates(n);
      auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(r);
      if (r && round == 0) ++matched;
      ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
  }
  std::sort(ns.begin(), ns.end());
  double median = ns[ns.size() / 2];
  double p99 = ns[ns.size() * 99 / 100];
  std::printf("Imitates over %zu real names: median %.2f us, p99 %.2f us per name "
              "(%zu names matched a brand)\n",
              names.size(), median / 1000.0, p99 / 1000.0, matched);
}

void BM_Imitates(benchmark::State& state) {
  const auto& names = Names();
  if (names.empty()) {
    state.SkipWithError("allowed-domains.txt not found; set BRISEL_DATA_DIR");
    return;
  }
  const auto& m = Shared();
  size_t i = static_cast<size_t>(state.thread_index()) * 7919 % names.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(m->Imitates(names[i]));
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Imitates)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (Names().empty()) {
    std::printf("skipped: %s/allowed-domains.txt not found (set BRISEL_DATA_DIR)\n",
                DataDir().c_str());
    return 0;
  }
  PrintLatency();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
