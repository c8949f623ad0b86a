// links: brisel_health brisel_hostsguard brisel_uiapi brisel_netcfg brisel_dnsproxy brisel_dnstest brisel_dohguard brisel_extguard brisel_appblock brisel_browserlock brisel_egress brisel_webproxy brisel_remoteaccess brisel_platform brisel_config
// The health report with every protection on: GetHealth should take under
// 1 s in all, on a simulated machine whose resolver answers the test lookup
// (a small DNS server on loopback the simulated DNS client is pointed at)
// and where the engine's own packages have put each protection in place:
// browser policies, extension policy, browser and remote-tool launch
// blocks, program blocks, the egress and HTTP/3 firewall rules, the web
// filter's listener, route and trusted authority. Each group is timed
// alone (a group's time includes reading the launch blocks and firewall
// rules, which the whole report reads once and shares), then the slower
// checks one at a time, then the whole report; what is not in force on this
// machine is printed once, so a figure is never read off a report that
// skipped its work.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>

#include "internal/appblock/manager.h"
#include "internal/base/file.h"
#include "internal/browserlock/browserlock.h"
#include "internal/configfile/store.h"
#include "internal/dohguard/machine.h"
#include "internal/egress/egress.h"
#include "internal/extguard/manager.h"
#include "internal/extguard/snapshot.h"
#include "internal/health/checks.h"
#include "internal/health/health.h"
#include "internal/hostsguard/hostsguard.h"
#include "internal/netcfg/testmachine.h"
#include "internal/platform/folders.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/remoteaccess/remoteaccess.h"
#include "internal/webproxy/ca.h"
#include "internal/webproxy/loopback.h"
#include "internal/webproxy/route.h"
#include "internal/webproxy/trust.h"

namespace brisel::health {
namespace {

// Every protection this report checks, switched on.
config::Config AllOn(const std::string& filter_addr, const std::string& games) {
  config::Config c = config::Default();
  c.SystemDNS.Apply = true;
  c.Egress.Enabled = true;
  c.Browsers.LockDoH = c.Browsers.BlockIncognito = c.Browsers.LockProxy = true;
  c.Browsers.BlockProxyExtensions = c.Browsers.ProtectWebRTC = true;
  c.Browsers.BlockNotifications = c.Browsers.SafeBrowsing = true;
  c.Extensions.Enabled = true;
  c.Extensions.Rules = {extrules::Rule{"pureshade", ""}};
  c.Lock.Enabled = true;
  c.WebFilter.Enabled = true;
  c.WebFilter.BlockQUIC = true;
  c.WebFilter.Addr = filter_addr;
  c.Apps.Enabled = true;
  for (int i = 0; i < 10; i++) {
    c.Apps.Rules.push_back(apprules::Rule{games + "\\game" + std::to_string(i) + ".exe",
                                          "game" + std::to_string(i) + ".exe", "", {"launch", "network"}});
  }
  c.Paths.Enabled = true;
  c.Paths.Rules = {pathrules::Rule{games, "", ""}};
  c.RemoteAccess.Block = true;
  c.Statistics.Private = true;
  c.Protection.UnblockDelay = Hour;
  return c;
}

struct Machine {
  platform::ScopedMachine machine;
  netcfg::testing::TinyDNS resolver{0};
  int filter = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string settings = config::DefaultPath().value();
  uiapi::API api = uiapi::API::New({.SettingsPath = settings, .DatabasePath = JoinPath(DirName(settings), "brisel.db"),
                                      .EnginePath = ""})
                       .value();
  config::Config c;

  Machine() {
    (void)platform::script::SetDnsClientPort(resolver.Port());
    (void)netcfg::testing::SetUpMachine();
    for (const char* guid : {netcfg::testing::kStaticGUID, netcfg::testing::kDhcpGUID}) {
      auto a = netcfg::testing::AdapterByGUID(guid);
      a.static_v4 = {"127.0.0.1"};
      a.static_v6 = {"::1"};
      (void)platform::script::PutAdapter(a);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    (void)!bind(filter, reinterpret_cast<sockaddr*>(&a), len);
    (void)!listen(filter, 16);
    (void)!getsockname(filter, reinterpret_cast<sockaddr*>(&a), &len);
    // The filter takes each probe's connection, as the real one does.
    std::thread([fd = filter] {
      for (int conn; (conn = accept(fd, nullptr, nullptr)) >= 0;) close(conn);
    }).detach();
    const std::string games = R"(C:\Games)";
    std::filesystem::create_directories(*platform::ToNativePath(games));
    c = AllOn("127.0.0.1:" + std::to_string(ntohs(a.sin_port)), games);
    // The machine's DNS client asks the resolver's port.
    c.Listener.Port = resolver.Port();
    if (Status st = config::Save(settings, c); !st) std::fprintf(stderr, "saving the settings: %s\n", st.error().Message().c_str());
    putInPlace();
  }
  ~Machine() {
    shutdown(filter, SHUT_RDWR);
    close(filter);
  }

  // What the engine would have done, through its own packages.
  void putInPlace() {
    const Context ctx = Context::Background();
    (void)dohguard::applyTo(dohtable::Policies(c.BrowserPolicy()), [](const dohguard::Snapshot&) { return Ok(); });
    (void)extguard::Manager(extguard::DefaultSnapshotPath(api.DatabasePath()), Second * 30).Apply(c.Extensions.Rules);
    appblock::Manager apps("", appblock::DefaultSnapshotPath(api.DatabasePath()));
    (void)apps.Apply(ctx, c.Apps.Rules, false);
    std::vector<std::string> launch = browsertable::Blocked({});
    for (const auto& t : remoteaccess::Tools()) launch.insert(launch.end(), t.Exes.begin(), t.Exes.end());
    (void)apps.BlockLaunches(launch);
    if (auto plan = egress::PlanFor(c)) (void)egress::Apply(ctx, *plan);
    (void)webproxy::BlockQUIC(ctx);
    if (auto hosts = hostsguard::Path()) {
      (void)MakeDirs(DirName(*hosts), 0755);
      (void)WriteFileAtomic(*hosts, "127.0.0.1 localhost\n");
      if (auto base = hostsguard::Take(*hosts)) (void)base->Save(hostsguard::SnapshotPath(settings));
    }
    // The signed-in person's Internet Settings, as Windows keeps them.
    if (auto key = platform::CreateKey(platform::RegRoot::kCurrentUser,
                                       R"(Software\Microsoft\Windows\CurrentVersion\Internet Settings)",
                                       platform::key_access::kWrite)) {
      (void)key->SetValue("ProxyEnable", platform::RegValue::Dword(0));
    }
    (void)webproxy::RouteMore(c.WebFilter.Addr, {});
    if (auto ca = webproxy::LoadOrCreate(JoinPath(DirName(settings), "web-filter"))) {
      (void)webproxy::Trust(ca->Authority);
      (void)webproxy::TrustFirefox();
    }
  }
};

Machine& Shared() {
  static Machine m;
  return m;
}

void Count(benchmark::State& state, const std::vector<HealthItem>& items) {
  int gaps = 0;
  for (const HealthItem& i : items) gaps += i.State != kEnforced;
  state.counters["findings"] = static_cast<double>(items.size());
  state.counters["not_enforced"] = gaps;
}

void BM_NameResolution(benchmark::State& state) {
  Machine& m = Shared();
  const uiapi::ServiceInfo service = uiapi::API::GetService();
  std::vector<HealthItem> items;
  for (auto _ : state) items = resolverHealth(m.api, Context::Background(), m.c, service, Time::Now());
  Count(state, items);
}
BENCHMARK(BM_NameResolution)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Browsers(benchmark::State& state) {
  Machine& m = Shared();
  std::vector<HealthItem> items;
  for (auto _ : state) items = browserHealth(m.api, m.c, readAppBlocks(Context::Background(), m.c, m.c));
  Count(state, items);
}
BENCHMARK(BM_Browsers)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ProgramsFilesNetwork(benchmark::State& state) {
  Machine& m = Shared();
  std::vector<HealthItem> items;
  for (auto _ : state) items = machineHealth(m.api, Context::Background(), m.c, m.c, readAppBlocks(Context::Background(), m.c, m.c));
  Count(state, items);
}
BENCHMARK(BM_ProgramsFilesNetwork)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_TheSettingsThemselves(benchmark::State& state) {
  Machine& m = Shared();
  std::vector<HealthItem> items;
  for (auto _ : state) items = settingsHealth(m.api, m.c);
  Count(state, items);
}
BENCHMARK(BM_TheSettingsThemselves)->Unit(benchmark::kMillisecond)->MinTime(2);

// The slower checks one at a time, to see where a group's time goes.
void BM_Check(benchmark::State& state, const char* which) {
  Machine& m = Shared();
  const Context ctx = Context::Background();
  const std::string w = which;
  for (auto _ : state) {
    if (w == "policies") benchmark::DoNotOptimize(policyItems(m.c));
    if (w == "extensions") benchmark::DoNotOptimize(extensionItem(m.api, m.c));
    if (w == "browser lock") benchmark::DoNotOptimize(browserLockItem(readAppBlocks(ctx, m.c, m.c), m.c));
    if (w == "web filter") benchmark::DoNotOptimize(webFilterItems(m.c));
    if (w == "programs") benchmark::DoNotOptimize(appItem(readAppBlocks(ctx, m.c, m.c), m.c));
    if (w == "folders") benchmark::DoNotOptimize(pathItem(m.api, m.c));
    if (w == "hosts") benchmark::DoNotOptimize(hostsItem(m.api, m.c));
    if (w == "egress") benchmark::DoNotOptimize(egressItem(ctx, m.c));
    if (w == "remote") benchmark::DoNotOptimize(remoteItem(readAppBlocks(ctx, m.c, m.c), m.c));
    if (w == "layers") benchmark::DoNotOptimize(settingsHealth(m.api, m.c));
  }
}
BENCHMARK_CAPTURE(BM_Check, policies, "policies")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Check, extensions, "extensions")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Check, browser_lock, "browser lock")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Check, web_filter, "web filter")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Check, programs, "programs")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Check, folders, "folders")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Check, hosts, "hosts")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Check, egress, "egress")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Check, remote, "remote")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Check, layers, "layers")->Unit(benchmark::kMillisecond);

void BM_GetHealth(benchmark::State& state) {
  Machine& m = Shared();
  Health h;
  for (auto _ : state) h = GetHealth(m.api, Context::WithTimeout(Context::Background(), Second * 60));
  Count(state, h.Items);
  // What is not in force on this machine, once, so a figure is never read
  // off a report that skipped its work.
  static bool shown = false;
  for (const HealthItem& i : h.Items) {
    if (!shown && i.State != kEnforced) std::fprintf(stderr, "  [%s] %s: %s\n", i.State.c_str(), i.Name.c_str(), i.Detail.c_str());
  }
  shown = true;
}
BENCHMARK(BM_GetHealth)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace brisel::health

BENCHMARK_MAIN();
