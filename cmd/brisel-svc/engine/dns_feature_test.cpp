// System DNS with its egress lockdown alone, without an engine, on a
// simulated machine: the lockdown is never left standing while the engine
// is not this machine's resolver, a failed start takes every lockdown rule
// away whatever the settings say (and as a service hands back the DNS an
// earlier run left pointed here) but leaves an engine that is still
// running its own, and the retake waits longer after each failed attempt.
#include "cmd/brisel-svc/engine/dns_feature.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "cmd/brisel-svc/engine/engine_testing.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/egress/egress.h"
#include "internal/netcfg/manager.h"
#include "internal/netcfg/snapshot.h"
#include "internal/netcfg/testmachine.h"
#include "internal/platform/sim_testing.h"

namespace brisel::svc {
namespace {

TEST(SystemDNSFeature, RetakeWaitsLongerAfterEachFailure) {
  struct Case {
    Duration configured;
    int failed;
    Duration want;
  };
  const Case cases[] = {
      {Duration(0), 0, Second * 30}, {Duration(0), 1, Minute * 2}, {Duration(0), 2, Minute * 10},
      {Duration(0), 9, Minute * 10}, {Second, 1, Second * 4},
  };
  for (const Case& c : cases) EXPECT_EQ(RetakeDelay(c.configured, c.failed), c.want) << c.failed;
}

// Settings whose lockdown has a plan: a DoH upstream with a bootstrap.
config::Config lockedDown() {
  config::Config c = config::Default();
  c.Upstream.Custom = "https://dns.example/dns-query";
  c.Upstream.Bootstrap = {"192.0.2.1:53"};
  c.Egress.Enabled = true;
  return c;
}

size_t lockdownRules() {
  auto names = egress::Inspect(Context::Background());
  EXPECT_TRUE(names) << names.error().Message();
  return names ? names->size() : 0;
}

// What system DNS needs of an engine: these settings, no resolver, no
// tasks.
SystemDNSHooks Hooks(std::function<config::Config()> settings, std::function<bool()> elevated = [] { return true; }) {
  return SystemDNSHooks{.Settings = std::move(settings),
                        .Elevated = std::move(elevated),
                        .Resolver = [] { return std::shared_ptr<resolver::Resolver>(); },
                        .Filtering = [] { return false; },
                        .SetUpstream = [](handler::Upstream) {},
                        .StartTask = [](const Context&, std::function<void(const Context&)>) {}};
}

// The options of an engine on this machine, with "Office LAN" set up and
// the DNS record in the machine data folder.
RunOpts MachineOptions(const platform::ScopedMachine& machine) {
  EXPECT_TRUE(netcfg::testing::SetUpMachine());
  const std::string dir = machine.Root() + "/ProgramData/Brisel";
  EXPECT_TRUE(MakeDirs(dir));
  RunOpts o = testing::InProcessOptions(dir, dir + "/settings.json");
  o.snapshotPath = dir + "/dns-snapshot.json";
  return o;
}

// Points the adapters at Brisel as an engine does, its record at path.
void TakeOver(const std::string& path) {
  netcfg::ManagerConfig mc;
  mc.Health = [](const Context&) { return Ok(); };
  mc.SnapshotPath = path;
  auto m = netcfg::Manager::New(std::move(mc));
  ASSERT_TRUE(m);
  ASSERT_TRUE((*m)->Apply(Context::Background()));
}

// Regression: the port was read with atoi, so one past what an int holds
// wrapped round to a small port (4294967353 probed port 57).
TEST(SystemDNSFeature, ProbeServerPortIsHeldToItsRange) {
  struct Case {
    std::string text, host;
    uint16_t port;  // 0: refused
  };
  const Case cases[] = {
      {"127.0.0.1:53", "127.0.0.1", 53},     {"[::1]:5353", "::1", 5353},     {"127.0.0.1:65535", "127.0.0.1", 65535},
      {"127.0.0.1:4294967353", "", 0},       {"127.0.0.1:65589", "", 0},      {"127.0.0.1:99999999999999999999", "", 0},
      {"127.0.0.1:0", "", 0},                {"127.0.0.1:-53", "", 0},        {"127.0.0.1:+53", "", 0},
      {"127.0.0.1:0x35", "", 0},             {"127.0.0.1:5.3e1", "", 0},      {"127.0.0.1: 53", "", 0},
      {"127.0.0.1:", "", 0},                 {"127.0.0.1", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseProbeServer(c.text);
    if (c.port == 0) {
      ASSERT_FALSE(got.has_value()) << got->port;
      EXPECT_EQ(got.error().Message(), "parsing -dns-probe-server " + Quote(c.text) + ": want host:port");
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
  }
}

TEST(SystemDNSFeature, NoLockdownWhileNotTheResolver) {
  platform::ScopedMachine machine;
  const std::string dir = machine.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  const RunOpts o = testing::InProcessOptions(dir, dir + "/settings.json");
  config::Config c = lockedDown();
  std::atomic<bool> elevated = true;
  SystemDNSFeature dns(o, Hooks([&] { return c; }, [&] { return elevated.load(); }));
  const Context ctx = Context::Background();
  ASSERT_TRUE(egress::Apply(ctx, egress::PlanFor(c).value()));
  ASSERT_GT(lockdownRules(), 0u);

  EXPECT_FALSE(dns.Owns());
  ASSERT_TRUE(dns.ApplyEgress(ctx));
  EXPECT_EQ(lockdownRules(), 0u) << "a lockdown without the engine as resolver would leave no way to look names up";

  // A failed start lifts rules of an earlier run even with the lockdown
  // off in the settings, but only with administrator rights.
  ASSERT_TRUE(egress::Apply(ctx, egress::PlanFor(lockedDown()).value()));
  c.Egress.Enabled = false;
  elevated = false;
  dns.LiftAfterFailedStart();
  EXPECT_GT(lockdownRules(), 0u);
  elevated = true;
  dns.LiftAfterFailedStart();
  EXPECT_EQ(lockdownRules(), 0u);
}

// Fault mended: a service start that failed kept the adapters pointed at
// Brisel when an earlier run had left them so, with nothing answering
// there. As a service, a failed start hands back what an earlier run left
// and lifts every rule, whatever the settings say; from a console (where
// the stop follows) DNS that this run did not take is left alone.
TEST(SystemDNSFeature, AFailedServiceStartLeavesTheNetworkWorking) {
  struct Case {
    std::string name;
    bool earlierRun;     // a killed run left DNS taken, with its record
    bool egressInForce;  // the settings in force have the lockdown on
  };
  const Case cases[] = {
      {"a killed run's DNS and rules, settings unread", true, false},
      {"a killed run's DNS and rules, lockdown on", true, true},
      {"rules alone, left by hand", false, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    platform::ScopedMachine machine;
    const RunOpts o = MachineOptions(machine);
    config::Config c = tc.egressInForce ? lockedDown() : config::Config{};
    SystemDNSFeature dns(o, Hooks([&] { return c; }));
    const Context ctx = Context::Background();
    ASSERT_TRUE(egress::Apply(ctx, egress::PlanFor(lockedDown()).value()));
    if (tc.earlierRun) {
      ASSERT_NO_FATAL_FAILURE(TakeOver(o.snapshotPath));
      ASSERT_EQ(netcfg::testing::AdapterByGUID(netcfg::testing::kStaticGUID).static_v4,
                std::vector<std::string>{"127.0.0.1"});
      dns.LiftAfterFailedStart();
      EXPECT_GT(lockdownRules(), 0u) << "from a console DNS pointed here without this run is not this run's";
    }
    dns.LeaveNetworkWorking();
    EXPECT_EQ(lockdownRules(), 0u);
    EXPECT_FALSE(FileExists(o.snapshotPath));
    EXPECT_EQ(netcfg::testing::AdapterByGUID(netcfg::testing::kStaticGUID).static_v4,
              (std::vector<std::string>{"192.0.2.53", "192.0.2.54"}));
    EXPECT_TRUE(netcfg::testing::AdapterByGUID(netcfg::testing::kDhcpGUID).static_v4.empty());
  }
}

// Fault mended: a failed start took an engine that was still running for
// an earlier run: it handed that engine's adapters back and lifted its
// rules. A record whose engine still holds its mark (here a copy of this
// program that took it) is left to it, with the rules; once it is gone, the
// record is a leftover and goes as before.
TEST(SystemDNSFeature, AFailedServiceStartLeavesARunningEnginesDNSAlone) {
  platform::ScopedMachine machine;
  const RunOpts o = MachineOptions(machine);
  const config::Config c = lockedDown();
  SystemDNSFeature dns(o, Hooks([&] { return c; }));
  const Context ctx = Context::Background();
  ASSERT_TRUE(egress::Apply(ctx, egress::PlanFor(c).value()));
  ASSERT_NO_FATAL_FAILURE(TakeOver(o.snapshotPath));
  // The child holds the mark through the descriptor it shares; this
  // process lets go of its own copy.
  auto mark = LockFileWithin(netcfg::HolderMarkPath(o.snapshotPath), Second);
  ASSERT_TRUE(mark) << mark.error().Message();
  const pid_t engine = fork();
  ASSERT_GE(engine, 0);
  if (engine == 0) {
    pause();
    _exit(0);
  }
  mark->reset();
  auto record = netcfg::LoadSnapshot(o.snapshotPath);
  ASSERT_TRUE(record);
  record->PID = engine;
  ASSERT_TRUE(record->Save(o.snapshotPath));
  const size_t rules = lockdownRules();
  ASSERT_GT(rules, 0u);

  dns.LeaveNetworkWorking();
  EXPECT_EQ(lockdownRules(), rules);
  EXPECT_TRUE(FileExists(o.snapshotPath));
  EXPECT_EQ(netcfg::testing::AdapterByGUID(netcfg::testing::kStaticGUID).static_v4,
            std::vector<std::string>{"127.0.0.1"});

  kill(engine, SIGKILL);
  waitpid(engine, nullptr, 0);
  dns.LeaveNetworkWorking();
  EXPECT_EQ(lockdownRules(), 0u);
  EXPECT_FALSE(FileExists(o.snapshotPath));
  EXPECT_EQ(netcfg::testing::AdapterByGUID(netcfg::testing::kStaticGUID).static_v4,
            (std::vector<std::string>{"192.0.2.53", "192.0.2.54"}));
}

// Fault mended: an engine that started while no engine held this
// machine's DNS (the service's failsafe had handed it back) lifted, at its
// stop or at a change, every lockdown rule of the engine that took DNS
// since, or removed them at its start with the lockdown off in its own
// settings. While another engine holds the mark its lockdown stays, at
// every road of this one; once that engine is gone, this one's rules go as
// before.
TEST(SystemDNSFeature, AnotherEnginesLockdownStaysOnEveryRoad) {
  platform::ScopedMachine machine;
  const RunOpts o = MachineOptions(machine);
  config::Config c = lockedDown();
  SystemDNSFeature dns(o, Hooks([&] { return c; }));
  const Context ctx = Context::Background();
  ASSERT_TRUE(egress::Apply(ctx, egress::PlanFor(c).value()));
  ASSERT_NO_FATAL_FAILURE(TakeOver(o.snapshotPath));
  auto mark = LockFileWithin(netcfg::HolderMarkPath(o.snapshotPath), Second);
  ASSERT_TRUE(mark) << mark.error().Message();
  const pid_t engine = fork();
  ASSERT_GE(engine, 0);
  if (engine == 0) {
    pause();
    _exit(0);
  }
  mark->reset();
  auto record = netcfg::LoadSnapshot(o.snapshotPath);
  ASSERT_TRUE(record);
  record->PID = engine;
  ASSERT_TRUE(record->Save(o.snapshotPath));
  const size_t rules = lockdownRules();
  ASSERT_GT(rules, 0u);

  struct Road {
    std::string name;
    std::function<void()> take;
  };
  const Road roads[] = {
      {"the stop", [&] { dns.LiftAtStop(ctx, c); }},
      {"the failsafe", [&] { dns.LiftEgress(ctx, "the failsafe handed DNS back", c); }},
      {"a change while not the resolver", [&] { EXPECT_TRUE(dns.ApplyEgress(ctx)); }},
      {"a start with the lockdown off", [&] {
         c.Egress.Enabled = false;
         EXPECT_TRUE(dns.ApplyEgress(ctx));
         c = lockedDown();
       }},
  };
  for (const Road& r : roads) {
    SCOPED_TRACE(r.name);
    r.take();
    EXPECT_EQ(lockdownRules(), rules);
  }

  kill(engine, SIGKILL);
  waitpid(engine, nullptr, 0);
  dns.LiftEgress(ctx, "the engine is stopping", c);
  EXPECT_EQ(lockdownRules(), 0u);
}

}  // namespace
}  // namespace brisel::svc
