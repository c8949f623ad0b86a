// links: brisel_filter brisel_lists brisel_domainset
// The filter engine on real lists: the blocked-domains list as a "domains"
// list, the tracking and phishing filters as "adguard" lists and 200 owner
// rules (hosts, suffixes, a few expressions). Measures Check on a mixed
// stream of blocked and allowed names (one and two threads), and the load
// time and peak memory of that set and of a set of one million names.
// Data: $BRISEL_DATA_DIR, else ../shared/data beside the repository; the
// benchmarks skip themselves when it is absent.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <benchmark/benchmark.h>

#include "internal/filter/engine.h"
#include "internal/lists/normalize.h"

namespace {

namespace fs = std::filesystem;
using brisel::filter::Bundle;
using brisel::filter::Engine;

std::string DataDir() {
  if (const char* d = std::getenv("BRISEL_DATA_DIR"); d != nullptr && *d != '\0') return d;
  return (fs::path(BRISEL_SOURCE_DIR) / ".." / "shared" / "data").lexically_normal().string();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

// Normalises a raw list as the fetcher does and writes the rules file.
std::string Normalized(const std::string& raw, std::string_view format, const fs::path& out) {
  std::string rules;
  brisel::lists::StringReader r(raw);
  brisel::lists::StringWriter w(&rules);
  auto n = brisel::lists::Normalize(r, format, w);
  if (!n.Err) std::abort();
  std::ofstream(out, std::ios::binary) << rules;
  return out.string();
}

struct Fixture {
  bool ok = false;
  std::string why;
  fs::path dir;
  std::vector<Bundle> bundles;      // the realistic set
  std::vector<Bundle> million;      // one million names
  std::vector<std::string> block, allow;  // the owner's 200 rules
  std::vector<std::string> stream;  // mixed blocked and allowed names
  std::unique_ptr<Engine> engine;
};

void UserRules(Fixture& f, const std::vector<std::string>& blocked,
               const std::vector<std::string>& allowed) {
  for (size_t i = 0; i < 90; ++i) f.block.push_back(allowed[i * 997 % allowed.size()]);
  for (size_t i = 0; i < 50; ++i) {
    f.block.push_back("*://www." + allowed[i * 613 % allowed.size()] + "/*");
  }
  for (size_t i = 0; i < 50; ++i) f.allow.push_back(blocked[i * 4243 % blocked.size()]);
  for (const char* re : {"/^ads[0-9]+\\./", "/(^|\\.)track(ing|er)[0-9]*\\./", "/casino/",
                         "/^metrics\\./", "/\\.zip$/", "/^telemetry[-.]/"}) {
    f.block.push_back(re);
  }
  for (const char* re : {"/^login\\./", "/^auth[0-9]*\\./", "/\\.gov$/", "/^docs\\./"}) {
    f.allow.push_back(re);
  }
}

void Build(Fixture& f) {
  const std::string data = DataDir();
  for (const char* name : {"blocked-domains.txt", "allowed-domains.txt", "adguard-tracking.txt",
                           "adguard-phishing.txt"}) {
    if (!fs::exists(fs::path(data) / name)) {
      f.why = "no data: " + (fs::path(data) / name).string() + " is missing";
      return;
    }
  }
  f.dir = fs::temp_directory_path() / ("filter-bench-" + std::to_string(::getpid()));
  fs::create_directories(f.dir);
  const std::string blockedRaw = ReadAll(data + "/blocked-domains.txt");
  const std::vector<std::string> blocked = Lines(blockedRaw);
  const std::vector<std::string> allowed = Lines(ReadAll(data + "/allowed-domains.txt"));
  f.bundles = {
      Bundle{"Blocked domains", Normalized(blockedRaw, "domains", f.dir / "blocked.rules"), "", 1,
             "ads"},
      Bundle{"Tracking", Normalized(ReadAll(data + "/adguard-tracking.txt"), "adguard",
                                    f.dir / "tracking.rules"),
             "", 2, "tracking"},
      Bundle{"Phishing", Normalized(ReadAll(data + "/adguard-phishing.txt"), "adguard",
                                    f.dir / "phishing.rules"),
             "", 11, "security"},
  };
  // One million names: the list repeated under distinct synthetic parents.
  {
    std::ofstream out(f.dir / "million.rules", std::ios::binary);
    size_t n = 0;
    for (int k = 0; n < 1000000; ++k) {
      for (size_t i = 0; i < blocked.size() && n < 1000000; ++i, ++n) {
        out << "||" << blocked[i] << ".p" << k << "^\n";
      }
    }
  }
  f.million = {Bundle{"Million", (f.dir / "million.rules").string(), "", 1, "ads"}};
  UserRules(f, blocked, allowed);
  f.stream = blocked;
  f.stream.insert(f.stream.end(), allowed.begin(), allowed.end());
  std::mt19937 rng(42);
  std::shuffle(f.stream.begin(), f.stream.end(), rng);
  f.engine = std::make_unique<Engine>();
  if (!f.engine->Load(f.bundles)) std::abort();
  f.engine->LoadUser(f.block, f.allow);
  f.ok = true;
}

// Built once, by whichever benchmark thread comes first.
Fixture* Setup() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    Build(*fx);
    return fx;
  }();
  return f;
}

long RSSKiB() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Loads the bundles in a child process and gives its peak resident memory
// and what the load added to the process it started from, in MiB.
std::pair<double, double> PeakOfLoad(const std::vector<Bundle>& bundles,
                                     const Fixture& f) {
  const long base = RSSKiB();
  const pid_t pid = fork();
  if (pid == 0) {
    Engine e;
    if (!e.Load(bundles)) _exit(1);
    e.LoadUser(f.block, f.allow);
    _exit(0);
  }
  int status = 0;
  struct rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || status != 0) return {-1, -1};
  return {ru.ru_maxrss / 1024.0, (ru.ru_maxrss - base) / 1024.0};
}

void BM_Check(benchmark::State& state) {
  Fixture* f = Setup();
  if (!f->ok) {
    state.SkipWithError(f->why.c_str());
    return;
  }
  const auto& s = f->stream;
  size_t i = static_cast<size_t>(state.thread_index()) * (s.size() / 7);
  int64_t blocked = 0;
  for (auto _ : state) {
    const auto v = f->engine->Check(s[i]);
    blocked += v.Action == brisel::filter::ActionBlock;
    benchmark::DoNotOptimize(v);
    if (++i == s.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["blocked_share"] =
      benchmark::Counter(static_cast<double>(blocked) / std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_Check)->Threads(1)->Threads(2)->UseRealTime();

void Load(benchmark::State& state, const std::vector<Bundle> Fixture::*which) {
  Fixture* f = Setup();
  if (!f->ok) {
    state.SkipWithError(f->why.c_str());
    return;
  }
  const std::vector<Bundle>& bundles = f->*which;
  size_t domains = 0, rules = 0;
  for (auto _ : state) {
    Engine e;
    if (!e.Load(bundles)) {
      state.SkipWithError("load failed");
      return;
    }
    e.LoadUser(f->block, f->allow);
    domains = e.Stats().Domains;
    rules = e.Stats().Rules;
  }
  const auto [peak, added] = PeakOfLoad(bundles, *f);
  state.counters["domains"] = benchmark::Counter(static_cast<double>(domains));
  state.counters["rules"] = benchmark::Counter(static_cast<double>(rules));
  state.counters["peak_rss_MiB"] = benchmark::Counter(peak);
  state.counters["load_rss_MiB"] = benchmark::Counter(added);
}

void BM_LoadRealisticSet(benchmark::State& state) { Load(state, &Fixture::bundles); }
BENCHMARK(BM_LoadRealisticSet)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadMillionNames(benchmark::State& state) { Load(state, &Fixture::million); }
BENCHMARK(BM_LoadMillionNames)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (Fixture* f = Setup(); !f->dir.empty()) fs::remove_all(f->dir);
  return 0;
}
