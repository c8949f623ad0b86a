// links: brisel_resolver brisel_dnsproxy brisel_providers brisel_dnstest
// Forwarding side by side: dnsperf drives our resolver and dnsdist, both
// forwarding every query to one local unbound, with the upstream reached
// over plain DNS, DNS-over-TLS and DNS-over-HTTPS. Prints queries per
// second, mean and 99th-percentile latency, and our throughput as a share
// of dnsdist's. Everything listens on 127.0.0.1 and dnsdist is told not to
// poll for security updates, so nothing leaves the machine.
//
// Run by hand (never from ctest):
//   resolver_bench [--seconds=10] [--clients=20] [--threads=2] [--outstanding=100]
//                  [--transports=plain,dot,doh] [--servers=brisel,dnsdist]
//                  [--dnsdist-listeners=1]
// dnsdist serves UDP on one thread per listener; more listeners share the
// port through SO_REUSEPORT, as its tuning guide suggests.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/dnsproxy/netutil.h"
#include "internal/dnstest/unbound.h"
#include "internal/resolver/resolver.h"

namespace brisel {
namespace {

constexpr int kNames = 1000;

struct Options {
  int seconds = 10;
  int clients = 20;
  int threads = 2;
  int outstanding = 100;  // dnsperf -q: queries in flight at most
  int dnsdistListeners = 1;  // UDP listener threads of dnsdist (reusePort)
  std::vector<std::string> transports = {"plain", "dot", "doh"};
  std::vector<std::string> servers = {"brisel", "dnsdist"};
};

Options ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    auto value = [&](std::string_view flag) -> std::optional<std::string> {
      if (!HasPrefix(a, flag)) return std::nullopt;
      return std::string(a.substr(flag.size()));
    };
    if (auto v = value("--seconds=")) o.seconds = std::max(1, std::stoi(*v));
    else if (auto v = value("--clients=")) o.clients = std::max(1, std::stoi(*v));
    else if (auto v = value("--threads=")) o.threads = std::max(1, std::stoi(*v));
    else if (auto v = value("--outstanding=")) o.outstanding = std::max(1, std::stoi(*v));
    else if (auto v = value("--transports=")) o.transports = Split(*v, ",");
    else if (auto v = value("--dnsdist-listeners=")) o.dnsdistListeners = std::max(1, std::stoi(*v));
    else if (auto v = value("--servers=")) o.servers = Split(*v, ",");
    else {
      fmt::print(stderr, "unknown argument {}\n", a);
      std::exit(2);
    }
  }
  return o;
}

// A child process with its output in a file; killed and reaped on Stop.
class Child {
 public:
  // Spawned, not forked: the benchmark's threads may hold the allocator's
  // lock at a fork, which a child that allocates before exec waits on for
  // good.
  static std::optional<Child> Spawn(const std::vector<std::string>& argv, const std::string& out) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return std::nullopt;
    return Child(pid);
  }
  // Waits for the child to end on its own; its exit status.
  int Wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Running() {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50 && Running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Running()) kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

struct Figures {
  double qps = 0;
  double meanMs = 0;
  double p99Ms = 0;
  long completed = 0;
  long lost = 0;
  long servfail = 0;  // answers that were SERVFAIL
  long fallbacks = 0;  // queries our plain tier answered
  std::string error;
};

double NumberAfter(const std::string& line, std::string_view label) {
  size_t at = line.find(label);
  if (at == std::string::npos) return -1;
  return std::strtod(line.c_str() + at + label.size(), nullptr);
}

// Runs dnsperf against 127.0.0.1:port; -v gives each answer's latency, from
// which the 99th percentile comes.
Figures RunDnsperf(const Options& o, uint16_t port, const std::string& queries, const std::string& dir) {
  const std::string out = dir + "/dnsperf.out";
  auto child = Child::Spawn({"dnsperf", "-s", "127.0.0.1", "-p", std::to_string(port), "-d", queries,
                             "-l", std::to_string(o.seconds), "-c", std::to_string(o.clients), "-T",
                             std::to_string(o.threads), "-q", std::to_string(o.outstanding), "-t", "2", "-v"},
                            out);
  Figures f;
  if (!child || child->Wait() != 0) {
    f.error = "dnsperf failed (see " + out + ")";
    return f;
  }
  std::ifstream in(out);
  std::vector<double> lat;
  lat.reserve(1 << 20);
  for (std::string line; std::getline(in, line);) {
    if (HasPrefix(line, "> ")) {
      // "> NOERROR q1.bench.test A 0.000311"
      size_t sp = line.rfind(' ');
      if (sp != std::string::npos) lat.push_back(std::strtod(line.c_str() + sp + 1, nullptr));
      if (HasPrefix(line, "> SERVFAIL ")) f.servfail++;
    } else if (line.find("Queries per second:") != std::string::npos) {
      f.qps = NumberAfter(line, "Queries per second:");
    } else if (line.find("Average Latency (s):") != std::string::npos) {
      f.meanMs = NumberAfter(line, "Average Latency (s):") * 1000;
    } else if (line.find("Queries completed:") != std::string::npos) {
      f.completed = static_cast<long>(NumberAfter(line, "Queries completed:"));
    } else if (line.find("Queries lost:") != std::string::npos) {
      f.lost = static_cast<long>(NumberAfter(line, "Queries lost:"));
    }
  }
  if (!lat.empty()) {
    size_t k = lat.size() * 99 / 100;
    std::nth_element(lat.begin(), lat.begin() + static_cast<long>(k), lat.end());
    f.p99Ms = lat[k] * 1000;
  }
  std::remove(out.c_str());
  return f;
}

bool WaitAnswering(uint16_t port) {
  auto q = dnsproxy::BuildQuery("q1.bench.test", dnsproxy::qtype::A, 1);
  for (int i = 0; i < 100; i++) {
    auto r = dnsproxy::ExchangeUDP("127.0.0.1", port, q, Millisecond * 200);
    if (r && ((*r)[3] & 0x0F) == dnsproxy::rcode::NoError) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string UpstreamOf(const dnstest::Unbound& u, const std::string& transport) {
  if (transport == "dot") return u.TLSAddr();
  if (transport == "doh") return u.HTTPSAddr();
  return u.PlainAddr();
}

Figures RunBrisel(const Options& o, const dnstest::Unbound& u, const std::string& transport,
                  const std::string& queries, const std::string& dir) {
  resolver::Config c;
  c.Provider.ID = "custom";
  c.Provider.Name = "Custom";
  c.Upstream = UpstreamOf(u, transport);
  c.Bootstrap = {u.PlainAddr()};
  c.Port = dnstest::FreePort();
  // As the engine runs it: the upstream is the primary tier, the bootstrap
  // server a plain tier behind it. A healthy primary answers everything;
  // any query that fell back is counted and shown, as it would flatter us.
  auto fallbacks = std::make_shared<std::atomic<long>>(0);
  c.OnFallback = [fallbacks](const resolver::Tier&) { (*fallbacks)++; };
  resolver::Hooks h;
  h.ca_file = u.CAFile();
  auto r = resolver::NewWithHooks(c, h);
  Figures f;
  if (!r) {
    f.error = r.error().Message();
    return f;
  }
  if (auto st = (*r)->Start(Context::Background()); !st) {
    f.error = st.error().Message();
    return f;
  }
  if (!WaitAnswering(c.Port)) f.error = "our resolver does not answer";
  if (f.error.empty()) f = RunDnsperf(o, c.Port, queries, dir);
  (void)(*r)->Stop(Context::Background());
  f.fallbacks = fallbacks->load();
  return f;
}

std::string DnsdistConfig(const dnstest::Unbound& u, const std::string& transport, uint16_t port,
                          int listeners) {
  std::string server;
  if (transport == "plain") {
    server = fmt::format("address=\"{}\"", u.PlainAddr());
  } else {
    uint16_t p = transport == "dot" ? u.TLSPort() : u.HTTPSPort();
    server = fmt::format(
        "address=\"127.0.0.1:{}\", tls=\"openssl\", subjectName=\"{}\", caStore=\"{}\", "
        "validateCertificates=true",
        p, dnstest::Unbound::Host(), u.CAFile());
    if (transport == "doh") server += ", dohPath=\"/dns-query\"";
  }
  return fmt::format(
      "-- Nothing leaves the machine: no security polling, loopback only.\n"
      "setSecurityPollSuffix(\"\")\n"
      "setLocal(\"127.0.0.1:{0}\", {{reusePort=true}})\n"
      "for i = 2, {2} do addLocal(\"127.0.0.1:{0}\", {{reusePort=true}}) end\n"
      "setACL({{\"127.0.0.0/8\"}})\n"
      "newServer({{{1}}})\n"
      "getServer(0):setUp()\n",
      port, server, listeners);
}

Figures RunDnsdist(const Options& o, const dnstest::Unbound& u, const std::string& transport,
                   const std::string& queries, const std::string& dir) {
  Figures f;
  const uint16_t port = dnstest::FreePort();
  const std::string conf = dir + "/dnsdist-" + transport + ".conf";
  if (auto st = WriteFileAtomic(conf, DnsdistConfig(u, transport, port, o.dnsdistListeners)); !st) {
    f.error = st.error().Message();
    return f;
  }
  const std::string log = dir + "/dnsdist-" + transport + ".log";
  auto child = Child::Spawn({"dnsdist", "--supervised", "--disable-syslog", "-C", conf}, log);
  if (!child) {
    f.error = "cannot start dnsdist";
    return f;
  }
  if (!WaitAnswering(port)) {
    auto text = ReadFile(log);
    f.error = "dnsdist does not answer: " + std::string(TrimSpace(text ? *text : ""));
  }
  if (f.error.empty()) f = RunDnsperf(o, port, queries, dir);
  child->Stop();
  return f;
}

int Main(int argc, char** argv) {
  Options o = ParseArgs(argc, argv);
  log::SetLevel(log::Level::Warn);
  dnstest::UnboundOptions uo;
  std::string queryText;
  for (int i = 0; i < kNames; i++) {
    uo.local_data.push_back(fmt::format("q{}.bench.test. 300 IN A 192.0.2.{}", i, i % 250 + 1));
    queryText += fmt::format("q{}.bench.test A\n", i);
  }
  auto u = dnstest::Unbound::Start(uo);
  if (!u) {
    fmt::print(stderr, "unbound: {}\n", u.error().Message());
    return 1;
  }
  const std::string dir = (*u)->Dir();
  const std::string queries = dir + "/queries.txt";
  if (auto st = WriteFileAtomic(queries, queryText); !st) return 1;

  fmt::print(
      "dnsperf: {} s per run, {} clients, {} threads, {} in flight; {} names; upstream: unbound on 127.0.0.1; "
      "dnsdist listeners: {}\n\n",
      o.seconds, o.clients, o.threads, o.outstanding, kNames, o.dnsdistListeners);
  fmt::print("{:<9} {:<8} {:>12} {:>10} {:>10} {:>10} {:>10} {:>14}\n", "upstream", "server", "queries/s",
             "mean ms", "p99 ms", "lost", "SERVFAIL", "qps vs dnsdist");
  for (const std::string& t : o.transports) {
    std::map<std::string, Figures> got;
    for (const std::string& s : o.servers) {
      got[s] = s == "dnsdist" ? RunDnsdist(o, **u, t, queries, dir) : RunBrisel(o, **u, t, queries, dir);
    }
    for (const std::string& s : o.servers) {
      const Figures& f = got[s];
      if (!f.error.empty()) {
        fmt::print("{:<9} {:<8} failed: {}\n", t, s, f.error);
        continue;
      }
      std::string ratio = "-";
      if (s != "dnsdist" && got.count("dnsdist") && got["dnsdist"].error.empty() && got["dnsdist"].qps > 0) {
        ratio = fmt::format("{:.0f} %", 100 * f.qps / got["dnsdist"].qps);
      }
      fmt::print("{:<9} {:<8} {:>12.0f} {:>10.3f} {:>10.3f} {:>10} {:>10} {:>14}{}\n", t, s, f.qps, f.meanMs,
                 f.p99Ms, f.lost, f.servfail, ratio,
                 f.fallbacks ? fmt::format("  ({} answered by the plain fallback)", f.fallbacks) : "");
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace brisel

int main(int argc, char** argv) { return brisel::Main(argc, argv); }
