// System DNS with its egress lockdown alone, without an engine, on a
// simulated machine: the lockdown is never left standing while the engine
// is not this machine's resolver, a failed start takes every lockdown rule
// away whatever the settings say (and as a service hands back the DNS an
// earlier run left pointed here), and the retake waits longer after each
// failed attempt.
#include "cmd/brisel-svc/engine/dns_feature.h"

#include <gtest/gtest.h>

#include <atomic>

#include "cmd/brisel-svc/engine/engine_testing.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/egress/egress.h"
#include "internal/netcfg/manager.h"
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
  SystemDNSFeature dns(o, SystemDNSHooks{.Settings = [&] { return c; },
                                         .Elevated = [&] { return elevated.load(); },
                                         .Resolver = [] { return std::shared_ptr<resolver::Resolver>(); },
                                         .Filtering = [] { return false; },
                                         .SetUpstream = [](handler::Upstream) {},
                                         .StartTask = [](const Context&, std::function<void(const Context&)>) {}});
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
    ASSERT_TRUE(netcfg::testing::SetUpMachine());
    const std::string dir = machine.Root() + "/ProgramData/Brisel";
    ASSERT_TRUE(MakeDirs(dir));
    RunOpts o = testing::InProcessOptions(dir, dir + "/settings.json");
    o.snapshotPath = dir + "/dns-snapshot.json";
    config::Config c = tc.egressInForce ? lockedDown() : config::Config{};
    SystemDNSFeature dns(o, SystemDNSHooks{.Settings = [&] { return c; },
                                           .Elevated = [] { return true; },
                                           .Resolver = [] { return std::shared_ptr<resolver::Resolver>(); },
                                           .Filtering = [] { return false; },
                                           .SetUpstream = [](handler::Upstream) {},
                                           .StartTask = [](const Context&, std::function<void(const Context&)>) {}});
    const Context ctx = Context::Background();
    ASSERT_TRUE(egress::Apply(ctx, egress::PlanFor(lockedDown()).value()));
    if (tc.earlierRun) {
      netcfg::ManagerConfig mc;
      mc.Health = [](const Context&) { return Ok(); };
      mc.SnapshotPath = o.snapshotPath;
      auto killed = netcfg::Manager::New(std::move(mc));
      ASSERT_TRUE(killed);
      ASSERT_TRUE((*killed)->Apply(ctx));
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

}  // namespace
}  // namespace brisel::svc
