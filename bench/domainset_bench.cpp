// links: brisel_domainset brisel_lists
// The domain set's load path and look-ups on real blocklist data: the time
// to normalise a list and to build the set from rules text (what the engine
// does at start and at each list refresh), the set's memory, and the cost
// of one look-up for a blocked name (hit) and for an allowed one (miss), at
// the real list's size and at about one and two million names (the list
// repeated under distinct synthetic parent labels). Reads
// blocked-domains.txt and allowed-domains.txt from $BRISEL_DATA_DIR, else
// ../shared/data beside the repository; skips when they are absent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domainset/domainset.h"
#include "internal/lists/lists.h"
#include "internal/lists/normalize.h"

namespace {

using brisel::domainset::Builder;
using brisel::domainset::NewBuilder;
using brisel::domainset::Set;

std::string DataDir() {
  if (const char* d = std::getenv("BRISEL_DATA_DIR"); d && *d) return d;
  return std::string(BRISEL_SOURCE_DIR) + "/../shared/data";
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

const std::string& BlockedText() {
  static const std::string text = ReadText(DataDir() + "/blocked-domains.txt");
  return text;
}

// The list at the given scale as normalised rules text: copy r > 0 of each
// name sits under the synthetic parent label "syn<r>".
const std::string& RulesText(int scale) {
  static std::map<int, std::string> cache;
  auto it = cache.find(scale);
  if (it != cache.end()) return it->second;
  std::string rules;
  brisel::lists::StringReader in(BlockedText());
  brisel::lists::StringWriter w(&rules);
  (void)brisel::lists::Normalize(in, "domains", w);
  std::string out = rules;
  for (int r = 1; r < scale; ++r) {
    std::istringstream lines(rules);
    const std::string parent = ".syn" + std::to_string(r);
    for (std::string l; std::getline(lines, l);) {
      out += l.substr(0, l.size() - 1) + parent + "^\n";
    }
  }
  return cache.emplace(scale, std::move(out)).first->second;
}

// A few real list numbers of different groups, spread over the names, and
// a class per group as the filter gives them.
constexpr int32_t kLists[] = {1, 2, 3, 11, 18, 20};

int ClassOf(int32_t list) {
  static const std::map<std::string, int> classes = {
      {"ads", 0}, {"tracking", 1}, {"security", 2}, {"adult", 3}};
  auto g = brisel::lists::GroupOfListID(list);
  return g ? classes.at(*g) : -1;
}

// The filter's load path: every "||name^" line of the rules text into a
// builder, then the set.
Set BuildFromRules(const std::string& rules) {
  Builder b = NewBuilder(rules.size() / 18);
  size_t i = 0;
  size_t pos = 0;
  while (pos < rules.size()) {
    size_t nl = rules.find('\n', pos);
    if (nl == std::string::npos) nl = rules.size();
    std::string_view line(rules.data() + pos, nl - pos);
    pos = nl + 1;
    if (line.size() > 3 && line.substr(0, 2) == "||" && line.back() == '^') {
      b.Add(line.substr(2, line.size() - 3), kLists[i++ % std::size(kLists)]);
    }
  }
  return b.BuildClasses(ClassOf);
}

const Set& SharedSet(int scale) {
  static std::map<int, std::unique_ptr<Set>> sets;
  auto& s = sets[scale];
  if (!s) s = std::make_unique<Set>(BuildFromRules(RulesText(scale)));
  return *s;
}

// Queries packed end to end in one buffer in a shuffled order, as names
// arrive in packets: the benchmark measures the set, not the query strings.
struct Queries {
  std::string buf;
  std::vector<std::pair<uint32_t, uint32_t>> at;
  std::string_view operator[](size_t i) const { return {buf.data() + at[i].first, at[i].second}; }
};

Queries Pack(std::vector<std::string> names) {
  std::mt19937 rng(7);
  std::shuffle(names.begin(), names.end(), rng);
  Queries q;
  for (const std::string& n : names) {
    q.at.emplace_back(static_cast<uint32_t>(q.buf.size()), static_cast<uint32_t>(n.size()));
    q.buf += n;
  }
  return q;
}

const Queries& HitQueries(int scale) {
  static std::map<int, Queries> cache;
  auto it = cache.find(scale);
  if (it != cache.end()) return it->second;
  std::vector<std::string> names;
  for (const std::string& l : Lines(RulesText(scale))) names.push_back(l.substr(2, l.size() - 3));
  return cache.emplace(scale, Pack(std::move(names))).first->second;
}

const Queries& MissQueries() {
  static const Queries q = Pack(Lines(ReadText(DataDir() + "/allowed-domains.txt")));
  return q;
}

void BM_Normalize(benchmark::State& state) {
  const std::string& text = BlockedText();
  int64_t rules = 0;
  for (auto _ : state) {
    std::string out;
    out.reserve(text.size());
    brisel::lists::StringReader in(text);
    brisel::lists::StringWriter w(&out);
    rules = brisel::lists::Normalize(in, "domains", w).Rules;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["rules"] = static_cast<double>(rules);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Load(benchmark::State& state) {
  const std::string& rules = RulesText(static_cast<int>(state.range(0)));
  size_t len = 0, mem = 0;
  for (auto _ : state) {
    Set s = BuildFromRules(rules);
    len = s.Len();
    mem = s.MemBytes();
    benchmark::DoNotOptimize(len);
  }
  state.counters["names"] = static_cast<double>(len);
  state.counters["mem_MiB"] = static_cast<double>(mem) / (1 << 20);
  state.counters["bytes_per_name"] = static_cast<double>(mem) / static_cast<double>(len);
  state.counters["names_per_s"] =
      benchmark::Counter(static_cast<double>(len) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void lookups(benchmark::State& state, const Set& set, const Queries& q) {
  size_t i = state.thread_index() * 7919 % q.at.size();
  int64_t matched = 0;
  for (auto _ : state) {
    bool hit = false;
    set.MatchAll(q[i], [&](std::string_view, int32_t) {
      hit = true;
      return false;
    });
    matched += hit;
    if (++i == q.at.size()) i = 0;
  }
  state.counters["hit_ratio"] =
      static_cast<double>(matched) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

void BM_LookupHit(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  lookups(state, SharedSet(scale), HitQueries(scale));
}

void BM_LookupMiss(benchmark::State& state) {
  lookups(state, SharedSet(static_cast<int>(state.range(0))), MissQueries());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string blocked = DataDir() + "/blocked-domains.txt";
  const std::string allowed = DataDir() + "/allowed-domains.txt";
  if (!std::ifstream(blocked) || !std::ifstream(allowed)) {
    std::printf("skipping the domain set benchmarks: %s or %s is absent\n", blocked.c_str(),
                allowed.c_str());
    return 0;
  }
  benchmark::RegisterBenchmark("BM_Normalize", BM_Normalize)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Load", BM_Load)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_LookupHit", BM_LookupHit)->Arg(1)->Arg(8);
  benchmark::RegisterBenchmark("BM_LookupMiss", BM_LookupMiss)->Arg(1)->Arg(8)->Threads(1)->Threads(4);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
