// links: brisel_filter brisel_handler brisel_lists brisel_download brisel_store brisel_dnsproxy brisel_dnstest brisel_platform
// The whole DNS filter against the resolvers people would otherwise use for
// the same job, side by side in one run on 127.0.0.1: the built engine
// brisel-svc started as a user starts it (a settings file made by its own
// -save-config, -list-file, the statistics database on, its default serving
// loops), the same filter assembled in this process (list loader, engine,
// query handler, forwarding proxy, statistics store: what the program adds
// shows as the difference between the two rows), unbound (local-zone
// always_nxdomain), dnsmasq (address=/name/) and dnsdist (two reuse-port
// listeners, a packet cache, SuffixMatchNodeRule), each with the same
// 238k-name blocklist, two server threads where the server has threads, and
// one local unbound upstream that answers every allowed name. dnsperf
// (-c 16 -T 2 -q 500) sends a mix of one third blocked names and their
// subdomains and two thirds allowed names. Printed per server: queries/s,
// mean and p99 latency (each lost query counted as its 2 s time-out, and
// beside it the p99 of the answered queries alone), RSS after the load, time from start to the first
// answer, and how many queries it sent the upstream during the load (each a
// cache miss), and for the engine how many answered queries its statistics
// recorded; under each row the resident memory split into the process's
// own and pages of files (code), after the load and once answering, so what
// the load made grow shows; then the engine and dnsdist again, each sent the same rate of
// queries (four fifths of the slower one's), since as fast as answers come a
// server that loses queries is sent fewer; then the engine's ratios to each
// peer and each goal met or not.
//
// Run: dns_compare_bench [seconds] [pin]   (default 10 s of load per server;
// BRISEL_SVC names another build of the engine program to measure)
// With "pin", every server runs on CPUs 0-1, dnsperf on 2-3 and the upstream
// on 4-7, so each server gets the same two cores whatever else runs.
// BRISEL_BENCH_PIN="6,7:2,3:4,5" gives those three CPU lists instead (servers,
// dnsperf, upstream), for a machine whose CPUs 0-1 are kept for other work.
// BRISEL_BENCH_ONLY="brisel-svc,dnsdist" measures only the servers whose
// names begin with one of those words.
// The program runs itself with "serve" as the in-process filter.
// dns_compare_bench ready [runs] starts the engine program runs times
// (default 5) and prints the time to its first answer and where its RSS
// lies once it answers; then the in-process filter's start, step by step.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnsproxy/proxy.h"
#include "internal/dnstest/unbound.h"
#include "internal/filter/engine.h"
#include "internal/handler/handler.h"
#include "internal/filter/loader.h"
#include "internal/download/download.h"
#include "internal/lists/fetcher.h"
#include "internal/store/store.h"

namespace brisel::bench {
namespace {

using Clock = std::chrono::steady_clock;

// ---- serve: our filter as its own process ----

std::atomic<bool> g_stop{false};

// With BRISEL_T0 (the steady clock at the spawn, in ns) in the environment,
// prints "step <name> <ms since the spawn> <RSS KiB> <CPU ms of the
// process> <page faults>" to stderr. The faults, unlike the times, do not
// move with other work on a shared machine.
void Step(const char* name) {
  static const char* t0 = std::getenv("BRISEL_T0");
  if (t0 == nullptr) return;
  const auto now = Clock::now().time_since_epoch();
  const double ms = static_cast<double>(std::chrono::nanoseconds(now).count() - std::atoll(t0)) / 1e6;
  long rss = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
  }
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  fmt::print(stderr, "step {} {:.2f} {} {:.2f} {}\n", name, ms, rss,
             static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6,
             ru.ru_minflt);
}

int Serve(uint16_t port, const std::string& upstream, const std::string& list,
          const std::string& dir, int workers) {
  signal(SIGTERM, [](int) { g_stop = true; });
  signal(SIGINT, [](int) { g_stop = true; });
  Step("main");
  auto fetcher = download::NewFetcher(dir + "/cache");
  if (!fetcher) return 2;
  lists::Source src;
  src.ID = "custom-2000";
  src.ListID = 2000;
  src.Name = "Benchmark list";
  src.Format = "domains";
  src.LocalPath = list;
  filter::Loader loader(*fetcher);
  auto loaded = loader.Load(Context::Background(), {}, {src}, false, true, {});
  if (!loaded || !loaded->Failures.empty()) return 3;
  Step("lists");
  auto engine = std::make_shared<filter::Engine>();
  if (!engine->Load(loaded->Bundles)) return 4;
  Step("engine");
  auto st = store::Store::Open({.Path = dir + "/brisel.db"});
  if (!st) return 5;
  Step("store");
  std::shared_ptr<store::Store> db(std::move(*st));
  handler::HandlerConfig hc;
  hc.Engine = engine;
  hc.Recorder = db;
  auto h = handler::NewHandler(std::move(hc));
  dnsproxy::UpstreamOptions uo;
  uo.timeout = Second * 2;
  auto ups = dnsproxy::ParseUpstreamsConfig({upstream}, uo);
  if (!ups) return 6;
  dnsproxy::ProxyConfig pc;
  pc.udp_listen_addrs = {{"127.0.0.1", port}};
  pc.tcp_listen_addrs = {{"127.0.0.1", port}};
  pc.upstream_config = *ups;
  pc.handler = h->ProxyHandler();
  pc.refuse_any = true;
  pc.cache_enabled = true;
  pc.cache_size_bytes = 4 << 20;
  pc.io_threads = 2;
  pc.workers = workers;
  auto p = dnsproxy::Proxy::New(pc);
  if (!p || !(*p)->Start()) return 7;
  Step("listening");
  while (!g_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  (void)(*p)->Shutdown(Context::WithTimeout(Context::Background(), Second * 5));
  fmt::print(stderr, "store: written {} dropped {}\n", db->Written(), db->Dropped());
  (void)db->Close();
  return 0;
}

// ---- the comparison ----

struct Server {
  std::string name;
  std::vector<std::string> argv;
  uint16_t port = 0;
  std::string note;
};

// RSS KiB of each mapping of the process, by file (anonymous memory as
// "[anon]"), largest first.
std::vector<std::pair<long, std::string>> RSSByMapping(pid_t pid) {
  std::map<std::string, long> by;
  std::ifstream in(fmt::format("/proc/{}/smaps", pid));
  std::string name = "[anon]";
  for (std::string line; std::getline(in, line);) {
    const auto f = Fields(line);
    if (f.empty()) continue;
    if (f[0].find('-') != std::string::npos && f[0].back() != ':') {
      name = f.size() >= 6 ? std::string(f[5]) : "[anon]";
    } else if (f[0] == "Rss:" && f.size() >= 2) {
      by[name] += std::atol(std::string(f[1]).c_str());
    }
  }
  std::vector<std::pair<long, std::string>> out;
  for (auto& [n, kib] : by) out.emplace_back(kib, n);
  std::sort(out.rbegin(), out.rend());
  return out;
}

// Where a process's resident memory lies, in MiB: memory of its own
// (heap, thread arenas, stacks, mapped allocations) and pages of files
// (its program's and its libraries' code and constants, files it maps).
struct MemorySplit {
  double own = 0, files = 0;
};

MemorySplit SplitOf(pid_t pid) {
  MemorySplit m;
  for (const auto& [kib, name] : RSSByMapping(pid)) {
    (name.starts_with("[") ? m.own : m.files) += static_cast<double>(kib) / 1024;
  }
  return m;
}

struct Figures {
  double qps = 0, meanMs = 0, p99Ms = 0, rssMiB = 0, readyMs = -1;
  // The resident memory split once answering and after the load: what
  // the load made grow, the process's own memory or the code it ran.
  MemorySplit ready, loaded;
  // The p99 of the answered queries alone, beside p99Ms where each lost
  // query counts as its time-out.
  double p99AnsweredMs = 0;
  // The answered queries' median, 90th, 99.9th percentile and slowest, to
  // tell a long tail (a loop held up now and then) from a queue that is
  // uniformly longer.
  double p50Ms = 0, p90Ms = 0, p999Ms = 0, maxMs = 0;
  // The p99 of the answers after the first two passes through the names
  // (answers in the order they came), when every allowed name is cached:
  // whether the tail is the first pass's upstream waits or the flood's.
  double p99WarmMs = 0;
  // The p99 of each tenth of the answers, in the order they came: a tail
  // that is the start's, or a moment's, shows in one tenth only.
  std::vector<double> p99TenthsMs;
  double lost = 0;
  // Queries the server sent the upstream during the load (-1: unknown):
  // each is a cache miss whose answer waits on the upstream's round trip.
  double forwarded = -1;
  // Queries dnsperf had answered, and of them the engine's statistics
  // database recorded (-1: not the engine, or unreadable): what the
  // statistics writer kept up with while the serving loops came first.
  double completed = 0, recorded = -1;
  bool ok = false;
};

// The CPUs given to each side with "pin" (empty: unpinned).
struct Pinning {
  std::vector<int> servers, load, upstream;
};
Pinning g_pin;

// cpus as the text taskset takes ("0,1").
std::string CPUList(const std::vector<int>& cpus) {
  std::vector<std::string> t;
  for (int c : cpus) t.push_back(std::to_string(c));
  return JoinStrings(t, ",");
}

// The environment a child gets: this one's, with env's entries put over
// the ones of the same name.
std::vector<std::string> ChildEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string_view have(*e);
    const bool replaced = std::ranges::any_of(
        env, [&](const std::string& n) { return have.substr(0, have.find('=') + 1) == n.substr(0, n.find('=') + 1); });
    if (!replaced) out.emplace_back(have);
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

// Everything the child needs is made before the fork (the benchmark's own
// threads may hold the allocator's lock at that moment): the child only
// pins itself, points its output at the log and runs exec.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log,
            const std::vector<int>& cpus = {}, const std::vector<std::string>& env = {}) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envs = ChildEnv(env);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  pid_t pid = fork();
  if (pid == 0) {
    if (!cpus.empty()) (void)sched_setaffinity(0, sizeof set, &set);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (out >= 0) close(out);
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; i++) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Milliseconds until the server answers an allowed name, or -1.
double WaitReady(uint16_t port, pid_t pid, Clock::time_point started) {
  const auto q = dnsproxy::BuildQuery("ready.example.com", 1, 7);
  while (Clock::now() - started < std::chrono::seconds(120)) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return -1;
    auto r = dnsproxy::ExchangeUDP("127.0.0.1", port, q, Millisecond * 20);
    if (r && r->size() > 12 && ((*r)[3] & 0x0F) == 0 && dnsproxy::Get16(&(*r)[6]) > 0) {
      return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

// Starts the upstream unbound on 127.0.0.1:port, answering every name with
// one address; its pid, or -1 (said on stderr) when it does not answer.
// Its large socket buffers keep a burst of first queries (every cache
// empty) from being dropped there, which would count against whichever
// server sent the burst.
pid_t StartUpstream(const std::string& dir, uint16_t port, int threads) {
  {
    std::ofstream c(dir + "/upstream.conf");
    c << "server:\n  interface: 127.0.0.1@" << port << "\n  do-ip6: no\n  num-threads: " << threads
      << "\n  so-reuseport: yes\n  so-rcvbuf: 8m\n  so-sndbuf: 8m\n  chroot: \"\"\n  username: \"\"\n  directory: \"" << dir
      << "\"\n  pidfile: \"\"\n  use-syslog: no\n  logfile: \"\"\n  verbosity: 0\n"
      << "  access-control: 127.0.0.0/8 allow\n  local-zone: \".\" redirect\n"
      << "  local-data: \". 300 IN A 192.0.2.1\"\n"
      << "remote-control:\n  control-enable: yes\n  control-interface: " << dir << "/upstream.ctl\n";
  }
  pid_t pid = Spawn({"unbound", "-d", "-c", dir + "/upstream.conf"}, dir + "/upstream.log", g_pin.upstream);
  if (WaitReady(port, pid, Clock::now()) < 0) {
    fmt::print(stderr, "the upstream unbound did not start\n");
    Stop(pid);
    return -1;
  }
  return pid;
}

double RSSMiB(pid_t pid) {
  auto s = ReadFile(fmt::format("/proc/{}/status", pid));
  if (!s) return 0;
  for (const auto& line : Split(*s, "\n")) {
    if (HasPrefix(line, "VmRSS:")) return std::stod(Fields(line)[1]) / 1024.0;
  }
  return 0;
}

// Runs dnsperf; its verbose lines give each latency for the p99, where
// each lost query counts as its 2 s timeout.
// rate: queries per second to send at most (0: as fast as answers come).
Figures Load(uint16_t port, const std::string& queries, int seconds, const std::string& dir, int rate) {
  Figures f;
  const std::string out = dir + "/dnsperf.out";
  const std::string pin = g_pin.load.empty() ? "" : "taskset -c " + CPUList(g_pin.load) + " ";
  const std::string limit = rate > 0 ? fmt::format(" -Q {}", rate) : "";
  std::string cmd = fmt::format(
      "{}dnsperf -s 127.0.0.1 -p {} -d {} -l {} -c 16 -T 2 -q 500 -t 2{} -v > {} 2>&1", pin, port,
      queries, seconds, limit, out);
  if (std::system(cmd.c_str()) != 0) return f;
  std::ifstream in(out);
  std::string line;
  std::vector<double> lat;
  lat.reserve(1 << 21);
  size_t names = 0;
  {
    std::ifstream q(queries);
    std::string l;
    while (std::getline(q, l)) names++;
  }
  while (std::getline(in, line)) {
    if (line.size() > 2 && line[0] == '>') {
      auto sp = line.rfind(' ');
      if (sp != std::string::npos) lat.push_back(std::atof(line.c_str() + sp + 1));
      continue;
    }
    auto t = TrimSpace(line);
    if (HasPrefix(t, "Queries per second:")) f.qps = std::atof(std::string(t.substr(19)).c_str());
    if (HasPrefix(t, "Average Latency (s):")) {
      f.meanMs = std::atof(std::string(t.substr(20)).c_str()) * 1000;
    }
    if (HasPrefix(t, "Queries completed:")) f.completed = std::atof(std::string(t.substr(18)).c_str());
    if (HasPrefix(t, "Queries lost:")) f.lost = std::atof(std::string(t.substr(13)).c_str());
  }
  if (lat.size() > 2 * names) {
    std::vector<double> warm(lat.begin() + static_cast<std::ptrdiff_t>(2 * names), lat.end());
    std::sort(warm.begin(), warm.end());
    f.p99WarmMs = warm[warm.size() * 99 / 100] * 1000;
  }
  for (size_t t = 0; t < 10 && lat.size() >= 10; t++) {
    const auto from = static_cast<std::ptrdiff_t>(lat.size() * t / 10);
    const auto to = static_cast<std::ptrdiff_t>(lat.size() * (t + 1) / 10);
    std::vector<double> part(lat.begin() + from, lat.begin() + to);
    std::sort(part.begin(), part.end());
    f.p99TenthsMs.push_back(part[part.size() * 99 / 100] * 1000);
  }
  std::sort(lat.begin(), lat.end());
  if (!lat.empty()) {
    auto at = [&](size_t per_mille) { return lat[lat.size() * per_mille / 1000] * 1000; };
    f.p99AnsweredMs = at(990);
    f.p50Ms = at(500);
    f.p90Ms = at(900);
    f.p999Ms = at(999);
    f.maxMs = lat.back() * 1000;
  }
  // A lost query is slower than any answer: it counts as the timeout.
  lat.insert(lat.end(), static_cast<size_t>(f.lost), 2.0);
  if (!lat.empty()) f.p99Ms = lat[lat.size() * 99 / 100] * 1000;
  f.ok = f.qps > 0;
  return f;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto t = TrimSpace(line);
    if (!t.empty() && t[0] != '#') out.emplace_back(t);
  }
  return out;
}

// The shared data folder: BRISEL_DATA_DIR, else ../shared/data beside the tree.
std::string DataDir() {
  const char* d = std::getenv("BRISEL_DATA_DIR");
  return d != nullptr && *d != '\0' ? d : std::string(BRISEL_SOURCE_DIR) + "/../shared/data";
}

constexpr const char* kOurs = "brisel-svc (defaults)";
constexpr const char* kAssembly = "brisel in-process";

// The goals, each with whether this run met it.
void PrintGoals(const Figures& o, const Figures& dnsdist, const Figures& unbound) {
  auto line = [](const char* goal, bool met, const std::string& got) {
    fmt::print("goal {:<38} {:<4} {}\n", goal, met ? "met" : "not", got);
  };
  if (dnsdist.ok) {
    line("q/s at least 1.0x dnsdist's", o.qps >= dnsdist.qps, fmt::format("x{:.2f}", o.qps / dnsdist.qps));
    line("p99 at or below dnsdist's", o.p99Ms <= dnsdist.p99Ms, fmt::format("x{:.2f}", o.p99Ms / dnsdist.p99Ms));
    // The same, dnsdist's lost queries left out rather than counted as
    // their time-out, so neither reading is the only one shown.
    line("p99 of the answered at or below", o.p99AnsweredMs <= dnsdist.p99AnsweredMs,
         fmt::format("x{:.2f}", o.p99AnsweredMs / dnsdist.p99AnsweredMs));
  }
  if (unbound.ok) {
    line("q/s at least 2.5x unbound's", o.qps >= 2.5 * unbound.qps, fmt::format("x{:.2f}", o.qps / unbound.qps));
  }
  line("RSS after the load at most 32 MiB", o.rssMiB <= 32, fmt::format("{:.1f} MiB", o.rssMiB));
  line("ready in under 150 ms", o.readyMs >= 0 && o.readyMs < 150, fmt::format("{:.1f} ms", o.readyMs));
  line("no query lost", o.ok && o.lost == 0, fmt::format("{:.0f} lost", o.lost));
}

// The built engine program of this build tree, or BRISEL_SVC (another
// build of it, to compare two in one run).
std::string EnginePath() {
  const char* other = std::getenv("BRISEL_SVC");
  return other != nullptr && *other != '\0' ? other : BRISEL_SVC_PATH;
}

// The engine's settings as a user makes them: its own -save-config, with
// the upstream (and its bootstrap, so no fallback leaves the machine) on
// loopback and no catalogue groups, so only the list file blocks. False
// (said on stderr) when the program refuses.
bool SaveEngineSettings(const std::string& dir, uint16_t port, uint16_t up) {
  const std::string u = fmt::format("127.0.0.1:{}", up);
  const std::string cmd = fmt::format(
      "BRISEL_SIM_ROOT={0}/machine {1} -config {0}/settings.json -save-config -port {2} -upstream {3} "
      "-bootstrap {3} -groups '' > {0}/save.log 2>&1",
      dir, EnginePath(), port, u);
  if (std::system(cmd.c_str()) == 0) return true;
  fmt::print(stderr, "brisel-svc -save-config failed:\n{}\n", ReadFile(dir + "/save.log").value_or(""));
  return false;
}

// How a user starts the engine with those settings and the list file.
std::vector<std::string> EngineArgs(const std::string& dir, const std::string& list) {
  return {EnginePath(), "-config", dir + "/settings.json", "-list-file", list, "-list-format", "domains",
          "-db", dir + "/brisel.db", "-cache-dir", dir + "/cache"};
}
std::vector<std::string> EngineEnv(const std::string& dir) { return {"BRISEL_SIM_ROOT=" + dir + "/machine"}; }

// Queries the upstream answered since the last call (unbound-control
// stats resets its counters), or -1.
double UpstreamQueries(const std::string& dir) {
  const std::string out = dir + "/upstream.stats";
  const std::string cmd = fmt::format("unbound-control -c {}/upstream.conf stats > {} 2>&1", dir, out);
  if (std::system(cmd.c_str()) != 0) return -1;
  double total = -1;
  std::vector<std::string> threads;
  for (const auto& line : Split(ReadFile(out).value_or(""), "\n")) {
    if (HasPrefix(line, "total.num.queries=")) total = std::atof(line.c_str() + 18);
    if (HasPrefix(line, "thread") && line.find(".num.queries=") != std::string::npos) {
      threads.push_back(line.substr(line.find('=') + 1));
    }
  }
  // How the upstream's threads shared the queries (the kernel hands each
  // sender's port to one thread): a server that asks from few ports may
  // load one thread while others idle. Printed after the load only.
  if (total > 100 && !threads.empty()) {
    fmt::print("{:<22} upstream's threads answered: {}\n", "", fmt::join(threads, " "));
  }
  return total;
}

// The queries a statistics database has counted so far, or -1.
double Recorded(const std::string& db) {
  auto s = store::Store::Open({.Path = db, .ReadOnly = true});
  if (!s) return -1;
  store::TotalCounts t;
  if (!(*s)->Totals(Context::Background(), &t)) return -1;
  return static_cast<double>(t.Total);
}

// Starts the server, waits for its first answer, loads it, and stops it.
// db (the engine's statistics database, else empty) is read before the
// load and after the stop, for the queries it recorded.
Figures Measure(const Server& s, const std::string& dir, const std::vector<std::string>& env, int seconds,
                const std::string& db, int rate = 0) {
  const auto started = Clock::now();
  pid_t pid = Spawn(s.argv, dir + "/" + ReplaceAll(ReplaceAll(s.name, " ", "_"), "/", "_") + ".log",
                    g_pin.servers, env);
  Figures f;
  f.readyMs = WaitReady(s.port, pid, started);
  double before = -1;
  if (f.readyMs >= 0) {
    // The engine answers a moment before its start ends (it then hands
    // back what only the start used), as "ready" below measures it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const MemorySplit ready = SplitOf(pid);
    if (!db.empty()) before = Recorded(db);
    (void)UpstreamQueries(dir);
    Figures l = Load(s.port, dir + "/queries.txt", seconds, dir, rate);
    l.forwarded = UpstreamQueries(dir);
    l.readyMs = f.readyMs;
    l.rssMiB = RSSMiB(pid);
    l.ready = ready;
    l.loaded = SplitOf(pid);
    f = l;
  }
  Stop(pid);
  if (before >= 0) {
    const double after = Recorded(db);
    if (after >= 0) f.recorded = after - before;
  }
  return f;
}

// The query mix: 60,000 distinct names, a third of them blocked (half of
// those as a subdomain) and two thirds allowed, each asked once per pass
// of dnsperf through the file.
void WriteQueries(const std::string& path, std::vector<std::string> blocked, std::vector<std::string> allowed) {
  std::mt19937 rng(42);
  std::shuffle(blocked.begin(), blocked.end(), rng);
  std::shuffle(allowed.begin(), allowed.end(), rng);
  std::vector<std::string> qs;
  for (size_t i = 0; i < 20000 && i < blocked.size(); i++) {
    qs.push_back((i % 2 ? fmt::format("x{}.", i % 97) + blocked[i] : blocked[i]) + " A");
  }
  for (size_t i = 0; i < 40000 && i < allowed.size(); i++) qs.push_back(allowed[i] + " A");
  std::shuffle(qs.begin(), qs.end(), rng);
  std::ofstream(path) << JoinStrings(qs, "\n") << "\n";
}

// Whether BRISEL_BENCH_ONLY (unset: every server) names the server.
bool Chosen(const std::string& name) {
  const char* only = std::getenv("BRISEL_BENCH_ONLY");
  if (only == nullptr || *only == '\0') return true;
  for (const auto& w : Split(only, ",")) {
    if (!w.empty() && HasPrefix(name, w)) return true;
  }
  return false;
}

// The CPU lists of BRISEL_BENCH_PIN ("servers:load:upstream"), else pin's.
Pinning PinningFromEnv() {
  const char* text = std::getenv("BRISEL_BENCH_PIN");
  if (text == nullptr || *text == '\0') return {{0, 1}, {2, 3}, {4, 5, 6, 7}};
  Pinning p;
  std::vector<int>* sides[] = {&p.servers, &p.load, &p.upstream};
  const auto parts = Split(text, ":");
  for (size_t i = 0; i < parts.size() && i < 3; i++) {
    for (const auto& c : Split(parts[i], ",")) {
      if (!c.empty()) sides[i]->push_back(std::atoi(std::string(c).c_str()));
    }
  }
  return p;
}

// One server measured: the engine with its environment and statistics
// database, a peer as it is.
Figures MeasureServer(const Server& s, const std::string& dir, const std::string& edir, int seconds, int rate) {
  const bool ours = s.name == kOurs;
  return Measure(s, dir, ours ? EngineEnv(edir) : std::vector<std::string>{}, seconds,
                 ours ? edir + "/brisel.db" : "", rate);
}

void PrintRow(const Server& s, const Figures& f, const std::string& label = "") {
  fmt::print("{:<22} {:>10.0f} q/s  mean {:>7.3f} ms  p99 {:>7.3f} ms (answered {:.3f})  RSS {:>7.1f} MiB  "
             "ready {:>8.1f} ms  lost {:.0f}  upstream asked {:.0f}{}\n",
             label.empty() ? s.name : label, f.qps, f.meanMs, f.p99Ms, f.p99AnsweredMs, f.rssMiB, f.readyMs, f.lost,
             f.forwarded, s.note.empty() ? "" : "  (" + s.note + ")");
  const std::string warm =
      f.p99WarmMs > 0 ? fmt::format("{:.3f} ms", f.p99WarmMs) : std::string("none (under two passes answered)");
  fmt::print("{:<22} answered: median {:.3f}  p90 {:.3f}  p99 {:.3f}  p99.9 {:.3f}  slowest {:.3f} ms; "
             "p99 after two passes {}\n",
             "", f.p50Ms, f.p90Ms, f.p99AnsweredMs, f.p999Ms, f.maxMs, warm);
  fmt::print("{:<22} p99 of each tenth of the answers: {:.2f} ms\n", "", fmt::join(f.p99TenthsMs, " "));
  fmt::print("{:<22} resident: own memory {:.1f} MiB (once answering {:.1f}), pages of files {:.1f} MiB ({:.1f})\n",
             "", f.loaded.own, f.ready.own, f.loaded.files, f.ready.files);
  if (f.recorded >= 0) {
    fmt::print("{:<22} statistics recorded {:.0f} of {:.0f} answered queries ({:.1f}%)\n", "", f.recorded,
               f.completed, f.completed > 0 ? 100 * f.recorded / f.completed : 0.0);
  }
  std::fflush(stdout);
}

// Beside the runs as fast as each server answers: the engine and dnsdist
// again, each sent the same queries per second (four fifths of the slower
// one's rate above), so neither is past its limit and a server that loses
// queries is not sent fewer for it. As fast as answers come, dnsperf's 500
// places are all taken by the server that answers every query, while each
// query dnsdist loses keeps a place empty for its 2 s time-out (a few
// hundred of 500 on average), so its queue is shorter.
void AtEqualRate(const std::vector<Server>& servers, const std::map<std::string, Figures>& results,
                 const std::string& dir, const std::string& edir, int seconds) {
  auto ours = results.find(kOurs);
  auto peer = results.find("dnsdist");
  if (ours == results.end() || peer == results.end() || !ours->second.ok || !peer->second.ok) return;
  const int rate = static_cast<int>(0.8 * std::min(ours->second.qps, peer->second.qps));
  std::map<std::string, Figures> at;
  for (const Server& s : servers) {
    if (s.name != kOurs && s.name != "dnsdist") continue;
    at[s.name] = MeasureServer(s, dir, edir, seconds, rate);
    PrintRow(s, at[s.name], s.name + " @" + std::to_string(rate));
  }
  const Figures& o = at[kOurs];
  const Figures& d = at["dnsdist"];
  if (o.ok && d.ok) {
    fmt::print("at {} q/s each: p99 {:.3f} against {:.3f} ms (x{:.2f}), of the answered alone {:.3f} against "
               "{:.3f} ms (x{:.2f}), lost {:.0f} against {:.0f}\n",
               rate, o.p99Ms, d.p99Ms, o.p99Ms / d.p99Ms, o.p99AnsweredMs, d.p99AnsweredMs,
               o.p99AnsweredMs / d.p99AnsweredMs, o.lost, d.lost);
  }
}

int Compare(const char* self, int seconds) {
  const std::string data = DataDir();
  const std::string blockedPath = data + "/blocked-domains.txt";
  const auto blocked = ReadLines(blockedPath);
  const auto allowed = ReadLines(data + "/allowed-domains.txt");
  if (blocked.empty() || allowed.empty()) {
    fmt::print(stderr, "the shared data files are missing under {}\n", data);
    return 1;
  }
  const std::string dir = dnstest::TempDir("brisel-dnsbench");
  WriteQueries(dir + "/queries.txt", blocked, allowed);
  // The upstream: answers every name with one address, never leaves the machine.
  const uint16_t up = dnstest::FreePort();
  const pid_t upPid = StartUpstream(dir, up, 4);
  if (upPid < 0) return 1;
  // The peers' configurations.
  {
    std::ofstream c(dir + "/unbound.conf");
    c << "server:\n  num-threads: 2\n  so-reuseport: yes\n  do-ip6: no\n  chroot: \"\"\n"
      << "  username: \"\"\n  directory: \"" << dir << "\"\n  pidfile: \"\"\n  use-syslog: no\n"
      << "  logfile: \"\"\n  verbosity: 0\n  do-not-query-localhost: no\n"
      << "  access-control: 127.0.0.0/8 allow\n  interface: 127.0.0.1@PORT\n";
    for (const auto& n : blocked) c << "  local-zone: \"" << n << ".\" always_nxdomain\n";
    c << "forward-zone:\n  name: \".\"\n  forward-addr: 127.0.0.1@" << up << "\n";
  }
  {
    std::ofstream c(dir + "/dnsmasq.conf");
    c << "listen-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\ncache-size=10000\n"
      << "server=127.0.0.1#" << up << "\n";
    for (const auto& n : blocked) c << "address=/" << n << "/\n";
  }
  {
    std::ofstream c(dir + "/dnsdist.conf");
    c << "setSecurityPollSuffix(\"\")\n"
      << "setLocal(\"127.0.0.1:PORT\", {reusePort=true})\n"
      << "addLocal(\"127.0.0.1:PORT\", {reusePort=true})\n"
      << "newServer({address=\"127.0.0.1:" << up << "\", healthCheckMode=\"up\"})\n"
      << "pc = newPacketCache(100000)\ngetPool(\"\"):setCache(pc)\n"
      << "smn = newSuffixMatchNode()\n"
      << "for line in io.lines(\"" << blockedPath << "\") do smn:add(line) end\n"
      << "addAction(SuffixMatchNodeRule(smn), RCodeAction(DNSRCode.NXDOMAIN))\n";
  }
  auto withPort = [&](const std::string& file, uint16_t port) {
    auto text = ReadFile(dir + "/" + file);
    std::string path = dir + "/port-" + file;
    (void)WriteFileAtomic(path, ReplaceAll(*text, "PORT", std::to_string(port)));
    return path;
  };
  std::vector<Server> servers;
  const std::string edir = dir + "/engine";
  (void)MakeDirs(edir + "/machine");
  {
    Server s{kOurs, EngineArgs(edir, blockedPath), dnstest::FreePort(), "2 serving loops"};
    if (!SaveEngineSettings(edir, s.port, up)) return 1;
    servers.push_back(s);
  }
  {
    Server s{kAssembly, {}, dnstest::FreePort(), "2 serving loops"};
    std::string sdir = dir + "/brisel";
    (void)MakeDirs(sdir);
    s.argv = {self, "serve", std::to_string(s.port), fmt::format("127.0.0.1:{}", up), blockedPath, sdir, "2"};
    servers.push_back(s);
  }
  {
    Server s{"unbound", {}, dnstest::FreePort(), "2 threads"};
    s.argv = {"unbound", "-d", "-c", withPort("unbound.conf", s.port)};
    servers.push_back(s);
  }
  if (access("/usr/sbin/dnsmasq", X_OK) == 0) {
    Server s{"dnsmasq", {}, dnstest::FreePort(), "single-threaded"};
    s.argv = {"/usr/sbin/dnsmasq", "-k", "-C", dir + "/dnsmasq.conf", "-p",
              std::to_string(s.port), "--pid-file=" + dir + "/dnsmasq.pid"};
    servers.push_back(s);
  }
  {
    Server s{"dnsdist", {}, dnstest::FreePort(), "2 listeners"};
    s.argv = {"dnsdist", "--supervised", "--disable-syslog", "-C", withPort("dnsdist.conf", s.port)};
    servers.push_back(s);
  }

  // The engine's first start writes its lists cache, as a user's first
  // start does; the start measured below is the next one.
  {
    const auto started = Clock::now();
    pid_t pid = Spawn(servers[0].argv, edir + "/first-start.log", g_pin.servers, EngineEnv(edir));
    const double first = WaitReady(servers[0].port, pid, started);
    Stop(pid);
    fmt::print("brisel-svc first start (no lists cache yet): first answer after {:.1f} ms\n", first);
  }
  std::map<std::string, Figures> results;
  for (const Server& s : servers) {
    if (!Chosen(s.name)) continue;
    results[s.name] = MeasureServer(s, dir, edir, seconds, 0);
    PrintRow(s, results[s.name]);
  }
  AtEqualRate(servers, results, dir, edir, seconds);
  Stop(upPid);
  const Figures& o = results[kOurs];
  for (const auto& [name, f] : results) {
    if (name == kOurs || !f.ok) continue;
    fmt::print("{} / {}: q/s x{:.2f}  p99 x{:.2f}  RSS x{:.2f}  ready x{:.2f}\n", kOurs, name,
               o.qps / f.qps, o.p99Ms / f.p99Ms, o.rssMiB / f.rssMiB, o.readyMs / f.readyMs);
  }
  PrintGoals(o, results["dnsdist"], results["unbound"]);
  dnstest::RemoveAll(dir);
  return 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The least of the runs: the one least disturbed by other work.
double Least(const std::vector<double>& v) {
  return v.empty() ? -1 : *std::min_element(v.begin(), v.end());
}

// Prints RSS KiB by mapping of pid, the largest 14 and the rest summed.
void PrintMappings(pid_t pid) {
  fmt::print("RSS by mapping once answering (KiB):\n");
  long rest = 0;
  size_t shown = 0;
  for (const auto& [k, n] : RSSByMapping(pid)) {
    if (shown++ < 14) {
      fmt::print("  {:>7} {}\n", k, n);
    } else {
      rest += k;
    }
  }
  fmt::print("  {:>7} the rest\n", rest);
}

// Starts the engine program runs times (after a first start that writes
// its lists cache) and prints the time to its first answer and its RSS.
void EngineReady(const std::string& dir, uint16_t up, int runs) {
  const std::string list = DataDir() + "/blocked-domains.txt";
  const std::string edir = dir + "/engine";
  (void)MakeDirs(edir + "/machine");
  const uint16_t port = dnstest::FreePort();
  if (!SaveEngineSettings(edir, port, up)) return;
  std::vector<double> ready, rss;
  for (int i = 0; i <= runs; i++) {
    const auto started = Clock::now();
    pid_t pid = Spawn(EngineArgs(edir, list), edir + "/engine.log", g_pin.servers, EngineEnv(edir));
    const double ms = WaitReady(port, pid, started);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (i == 0) {
      fmt::print("brisel-svc first start (no lists cache yet): {:.1f} ms\n", ms);
    } else {
      ready.push_back(ms);
      rss.push_back(RSSMiB(pid));
    }
    if (i == runs) PrintMappings(pid);
    Stop(pid);
  }
  fmt::print("brisel-svc ({} runs): first answer median {:.1f} ms, least {:.1f} ms; RSS then {:.1f} MiB\n",
             runs, Median(ready), Least(ready), Median(rss));
  fmt::print("ready ms per run:");
  for (double r : ready) fmt::print(" {:.1f}", r);
  fmt::print("\n\nThe in-process filter:\n");
}

// Starts the engine program, then our in-process filter, runs times each,
// and prints the in-process start step by step.
int Ready(const char* self, int runs) {
  const std::string data = DataDir();
  const std::string dir = dnstest::TempDir("brisel-ready");
  const uint16_t up = dnstest::FreePort();
  const pid_t upPid = StartUpstream(dir, up, 1);
  if (upPid < 0) return 1;
  EngineReady(dir, up, runs);
  std::map<std::string, std::vector<double>> ms, kib, cpu, faults;
  std::vector<std::string> order;
  std::vector<double> ready, rss;
  for (int i = 0; i < runs; i++) {
    const uint16_t port = dnstest::FreePort();
    const std::string sdir = dir + fmt::format("/run-{}", i);
    (void)MakeDirs(sdir);
    const std::string log = sdir + "/serve.log";
    const auto started = Clock::now();
    setenv("BRISEL_T0", std::to_string(std::chrono::nanoseconds(started.time_since_epoch()).count()).c_str(), 1);
    pid_t pid = Spawn({self, "serve", std::to_string(port), fmt::format("127.0.0.1:{}", up),
                       data + "/blocked-domains.txt", sdir, "2"},
                      log);
    ready.push_back(WaitReady(port, pid, started));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rss.push_back(RSSMiB(pid));
    if (i == runs - 1) PrintMappings(pid);
    Stop(pid);
    for (const auto& line : Split(ReadFile(log).value_or(""), "\n")) {
      const auto f = Fields(line);
      if (f.size() != 6 || f[0] != "step") continue;
      const std::string name(f[1]);
      if (!ms.contains(name)) order.push_back(name);
      ms[name].push_back(std::atof(std::string(f[2]).c_str()));
      kib[name].push_back(std::atof(std::string(f[3]).c_str()));
      cpu[name].push_back(std::atof(std::string(f[4]).c_str()));
      faults[name].push_back(std::atof(std::string(f[5]).c_str()));
    }
  }
  Stop(upPid);
  fmt::print("step ({} runs)   ms since spawn: median least   CPU ms: median least   RSS MiB   "
             "page faults\n", runs);
  for (const auto& name : order) {
    fmt::print("  {:<14} {:>10.1f} {:>8.1f} {:>10.1f} {:>8.1f} {:>9.1f} {:>8.0f}\n", name,
               Median(ms[name]), Least(ms[name]), Median(cpu[name]), Least(cpu[name]),
               Median(kib[name]) / 1024, Median(faults[name]));
  }
  fmt::print("  {:<14} {:>10.1f} {:>8.1f} {:>19} {:>9.1f}\n", "first answer", Median(ready),
             Least(ready), "", Median(rss));
  fmt::print("ready ms per run:");
  for (double r : ready) fmt::print(" {:.1f}", r);
  fmt::print("\n");
  dnstest::RemoveAll(dir);
  return 0;
}

}  // namespace
}  // namespace brisel::bench

int main(int argc, char** argv) {
  if (argc >= 7 && std::string(argv[1]) == "serve") {
    return brisel::bench::Serve(static_cast<uint16_t>(std::stoi(argv[2])), argv[3], argv[4],
                                argv[5], std::stoi(argv[6]));
  }
  if (argc >= 2 && std::string(argv[1]) == "ready") {
    return brisel::bench::Ready(argv[0], argc > 2 ? std::stoi(argv[2]) : 5);
  }
  const bool pin = argc > 2 && std::string(argv[2]) == "pin";
  if (pin) brisel::bench::g_pin = brisel::bench::PinningFromEnv();
  return brisel::bench::Compare(argv[0], argc > 1 ? std::stoi(argv[1]) : 10);
}
