// System DNS with its egress lockdown alone, without an engine, on a
// simulated machine: the lockdown is never left standing while the engine
// is not this machine's resolver, a failed start takes every lockdown rule
// away whatever the settings say, and the retake waits longer after each
// failed attempt.
#include "cmd/brisel-svc/engine/dns_feature.h"

#include <gtest/gtest.h>

#include <atomic>

#include "cmd/brisel-svc/engine/engine_testing.h"
#include "internal/base/file.h"
#include "internal/egress/egress.h"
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

}  // namespace
}  // namespace brisel::svc
