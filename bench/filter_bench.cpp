// links: brisel_filter brisel_lists brisel_domainset
// The filter engine on real lists: the blocked-domains list as a "domains"
// list, the tracking and phishing filters as "adguard" lists and 200 owner
// rules (hosts, suffixes, a few expressions). Measures Check on a mixed
// stream of blocked and allowed names (one and two threads), and the load
// time and peak memory of that set and of a set of one million names. Two
// more sets add 20,000 expression rules to the realistic set: ones without
// a fixed piece of text (nothing for a literal pre-test to find) and ones
// with a fixed word; they are checked on the same stream with one name in
// ten made to match one of the expressions.
// Data: $BRISEL_DATA_DIR, else ../shared/data beside the repository; the
// benchmarks skip themselves when it is absent.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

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
void Normalized(const std::string& raw, std::string_view format, const fs::path& out) {
  std::string rules;
  brisel::lists::StringReader r(raw);
  brisel::lists::StringWriter w(&rules);
  auto n = brisel::lists::Normalize(r, format, w);
  if (!n.Err) std::abort();
  std::ofstream(out, std::ios::binary) << rules;
}

// The bundles of a set, from the rules files in dir.
std::vector<Bundle> BundlesIn(const fs::path& dir, std::string_view set) {
  if (set == "million") return {Bundle{"Million", (dir / "million.rules").string(), "", 1, "ads"}};
  if (set == "none") return {};
  std::vector<Bundle> out = {
      Bundle{"Blocked domains", (dir / "blocked.rules").string(), "", 1, "ads"},
      Bundle{"Tracking", (dir / "tracking.rules").string(), "", 2, "tracking"},
      Bundle{"Phishing", (dir / "phishing.rules").string(), "", 11, "security"}};
  if (set == "regex-plain" || set == "regex-fixed") {
    const std::string file = (dir / (std::string(set) + ".rules")).string();
    out.push_back(Bundle{"Expressions", file, "", 3, "ads"});
  }
  return out;
}

// Expression rules of the two regex sets, each with a name it matches.
struct RegexRules {
  std::vector<std::string> lines;
  std::vector<std::string> samples;
};

// 20,000 expressions whose plain pieces are at most three letters long, or
// (fixed) that each contain a six-letter word; deterministic.
RegexRules MakeRegexRules(bool fixed) {
  std::mt19937 rng(fixed ? 7 : 5);
  auto letter = [&] { return static_cast<char>('a' + rng() % 26); };
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + rng() % 10);
    return d;
  };
  RegexRules out;
  std::set<std::string> seen;
  while (out.lines.size() < 20000) {
    const std::string a{letter(), letter()};
    const char c = letter();
    const int lo = 1 + static_cast<int>(rng() % 3), hi = lo + 2 + static_cast<int>(rng() % 4);
    const std::string word = fixed ? std::string{letter(), letter(), letter(), letter(), letter(),
                                                 letter()}
                                   : "";
    std::string re, sample;
    switch (rng() % 4) {
      case 0:  // ^ab[0-9]{lo,hi}c\.
        re = fmt::format("/^{}{}[0-9]{{{},{}}}{}\\./", a, word, lo, hi, c);
        sample = fmt::format("{}{}{}{}.example.net", a, word, digits(lo), c);
        break;
      case 1:  // (^|\.)ab[a-z0-9]{lo,hi}c\.
        re = fmt::format("/(^|\\.){}{}[a-z0-9]{{{},{}}}{}\\./", a, word, lo, hi, c);
        sample = fmt::format("cdn.{}{}{}{}.example.org", a, word, digits(hi), c);
        break;
      case 2:  // ^[a-z]{lo}ab[0-9]+\.[a-z]{2,3}$
        re = fmt::format("/^[a-z]{{{}}}{}{}[0-9]+\\.[a-z]{{2,3}}$/", lo, a, word);
        sample = fmt::format("{}{}{}{}.com", std::string(lo, 'q'), a, word, digits(2));
        break;
      default:  // ^(www\.)?ab-?c[0-9a-f]{lo,hi}\.
        re = fmt::format("/^(www\\.)?{}{}-?{}[0-9a-f]{{{},{}}}\\./", a, word, c, lo, hi);
        sample = fmt::format("www.{}{}-{}{}.example.com", a, word, c, digits(lo));
        break;
    }
    if (!seen.insert(re).second) continue;
    out.lines.push_back(std::move(re));
    out.samples.push_back(std::move(sample));
  }
  return out;
}

struct Fixture {
  bool ok = false;
  std::string why;
  fs::path dir;
  std::vector<Bundle> bundles;            // the realistic set
  std::vector<Bundle> million;            // one million names
  std::vector<Bundle> regexPlain, regexFixed;  // the realistic set and 20,000 expressions
  std::vector<std::string> block, allow;  // the owner's 200 rules
  std::vector<std::string> stream;        // mixed blocked and allowed names
  std::unique_ptr<Engine> engine;
  RegexRules regex[2];               // without and with fixed text
  std::vector<std::string> regexStream[2];  // the stream, one name in ten a sample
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
  Normalized(blockedRaw, "domains", f.dir / "blocked.rules");
  Normalized(ReadAll(data + "/adguard-tracking.txt"), "adguard", f.dir / "tracking.rules");
  Normalized(ReadAll(data + "/adguard-phishing.txt"), "adguard", f.dir / "phishing.rules");
  f.bundles = BundlesIn(f.dir, "realistic");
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
  f.million = BundlesIn(f.dir, "million");
  for (int fixed = 0; fixed < 2; ++fixed) {
    RegexRules& rr = f.regex[fixed];
    rr = MakeRegexRules(fixed == 1);
    std::string raw;
    for (const std::string& l : rr.lines) raw += l + "\n";
    Normalized(raw, "adguard", f.dir / (fixed ? "regex-fixed.rules" : "regex-plain.rules"));
  }
  f.regexPlain = BundlesIn(f.dir, "regex-plain");
  f.regexFixed = BundlesIn(f.dir, "regex-fixed");
  UserRules(f, blocked, allowed);
  f.stream = blocked;
  f.stream.insert(f.stream.end(), allowed.begin(), allowed.end());
  std::mt19937 rng(42);
  std::shuffle(f.stream.begin(), f.stream.end(), rng);
  for (int fixed = 0; fixed < 2; ++fixed) {
    std::vector<std::string>& out = f.regexStream[fixed];
    for (size_t i = 0; i < f.stream.size(); ++i) {
      out.push_back(i % 10 == 9 ? f.regex[fixed].samples[i * 7919 % 20000] : f.stream[i]);
    }
  }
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

// Loads a set in a fresh process (this program, started again) and gives
// its peak resident memory and what stays resident after the load, in MiB
// (the kernel's figures for the new process image, which it writes to a
// pipe); -1 on failure.
struct LoadRSS {
  double peak = -1, kept = -1, used = -1;
};
LoadRSS PeakOfLoad(const fs::path& dir, const std::string& set) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--rss-child", set, dir.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return {};
  }
  double peak = -1, kept = -1, used = -1;
  std::sscanf(out.c_str(), "%lf %lf %lf", &peak, &kept, &used);
  return {peak / 1024.0, kept / 1024.0, used / 1024.0};
}

// The child's side of PeakOfLoad: loads the set and writes its VmHWM and
// VmRSS (KiB).
int RSSChild(const std::string& set, const std::string& dir) {
  Engine e;
  if (!e.Load(BundlesIn(dir, set))) return 1;
  auto status = [] {
    long hwm = -1, rss = -1;
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmHWM:", 0) == 0) hwm = std::atol(line.c_str() + 6);
      if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
    }
    return std::pair{hwm, rss};
  };
  const auto [hwm, rss] = status();
  // Expression automata grow as names are looked up: the size after a
  // stream of lookups is the figure that lasts.
  if (set.rfind("regex-", 0) == 0) {
    const RegexRules rr = MakeRegexRules(set == "regex-fixed");
    for (int round = 0; round < 2; ++round) {
      for (const std::string& n : rr.samples) benchmark::DoNotOptimize(e.Check(n));
      for (const std::string& n : rr.samples) benchmark::DoNotOptimize(e.Check("x" + n));
    }
  }
  const auto [hwm2, used] = status();
  std::printf("%ld %ld %ld\n", hwm, rss, used);
  return hwm < 0 ? 1 : 0;
}

// Check on a stream of names, each thread starting at its own place.
void CheckStream(benchmark::State& state, const Engine& e, const std::vector<std::string>& s) {
  size_t i = static_cast<size_t>(state.thread_index()) * (s.size() / 7);
  int64_t blocked = 0;
  for (auto _ : state) {
    const auto v = e.Check(s[i]);
    blocked += v.Action == brisel::decision::ActionBlock;
    benchmark::DoNotOptimize(v);
    if (++i == s.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["blocked_share"] =
      benchmark::Counter(static_cast<double>(blocked) / std::max<int64_t>(1, state.iterations()),
                         benchmark::Counter::kAvgThreads);
}

void BM_Check(benchmark::State& state) {
  Fixture* f = Setup();
  if (!f->ok) {
    state.SkipWithError(f->why.c_str());
    return;
  }
  CheckStream(state, *f->engine, f->stream);
}
BENCHMARK(BM_Check)->Threads(1)->Threads(2)->UseRealTime();

void Load(benchmark::State& state, const std::vector<Bundle> Fixture::*which,
          const std::string& set) {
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
  const LoadRSS base = PeakOfLoad(f->dir, "none");
  const LoadRSS got = PeakOfLoad(f->dir, set);
  state.counters["domains"] = benchmark::Counter(static_cast<double>(domains));
  state.counters["rules"] = benchmark::Counter(static_cast<double>(rules));
  // Peak memory of a process that only loads the set, and of one that
  // loads nothing (the program itself).
  state.counters["peak_rss_MiB"] = benchmark::Counter(got.peak);
  state.counters["kept_rss_MiB"] = benchmark::Counter(got.kept);
  state.counters["base_rss_MiB"] = benchmark::Counter(base.peak);
  // After 80,000 look-ups (expression sets only).
  if (set.rfind("regex-", 0) == 0) state.counters["used_rss_MiB"] = benchmark::Counter(got.used);
}

void BM_LoadRealisticSet(benchmark::State& state) { Load(state, &Fixture::bundles, "realistic"); }
BENCHMARK(BM_LoadRealisticSet)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadMillionNames(benchmark::State& state) { Load(state, &Fixture::million, "million"); }
BENCHMARK(BM_LoadMillionNames)->Unit(benchmark::kMillisecond)->Iterations(3);

// The realistic set with 20,000 expression rules, loaded once per kind.
Engine* RegexEngine(Fixture* f, int fixed) {
  static Engine* engines[2] = {nullptr, nullptr};
  static std::once_flag once[2];
  std::call_once(once[fixed], [&] {
    auto* e = new Engine;
    if (!e->Load(BundlesIn(f->dir, fixed ? "regex-fixed" : "regex-plain"))) std::abort();
    e->LoadUser(f->block, f->allow);
    engines[fixed] = e;
  });
  return engines[fixed];
}

// Check on the stream with one name in ten matching an expression; reports
// ns per look-up.
void CheckRegex(benchmark::State& state, int fixed) {
  Fixture* f = Setup();
  if (!f->ok) {
    state.SkipWithError(f->why.c_str());
    return;
  }
  CheckStream(state, *RegexEngine(f, fixed), f->regexStream[fixed]);
}
void BM_CheckRegexNoFixedText(benchmark::State& state) { CheckRegex(state, 0); }
BENCHMARK(BM_CheckRegexNoFixedText)->Threads(1)->Threads(2)->UseRealTime();
void BM_CheckRegexFixedText(benchmark::State& state) { CheckRegex(state, 1); }
BENCHMARK(BM_CheckRegexFixedText)->Threads(1)->Threads(2)->UseRealTime();

void BM_LoadRegexNoFixedText(benchmark::State& state) {
  Load(state, &Fixture::regexPlain, "regex-plain");
}
BENCHMARK(BM_LoadRegexNoFixedText)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_LoadRegexFixedText(benchmark::State& state) {
  Load(state, &Fixture::regexFixed, "regex-fixed");
}
BENCHMARK(BM_LoadRegexFixedText)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--rss-child") return RSSChild(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (Fixture* f = Setup(); !f->dir.empty()) fs::remove_all(f->dir);
  return 0;
}
