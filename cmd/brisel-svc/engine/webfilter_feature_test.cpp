// The web filter alone, without an engine, on a simulated machine with one
// signed-in person and its lists seeded: applied at start it runs before
// the call returns; a change only wakes the supervisor, which stops it,
// puts the routing back and withdraws the trust.
#include "cmd/brisel-svc/engine/webfilter_feature.h"

#include <gtest/gtest.h>

#include <thread>

#include "cmd/brisel-svc/engine/engine_testing.h"
#include "cmd/brisel-svc/engine/webfilter_testing.h"
#include "internal/base/file.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"
#include "internal/webproxy/route_testing.h"
#include "internal/webproxy/trust.h"

namespace brisel::svc {
namespace {

using testsupport::Eventually;

TEST(WebFilterFeature, StartsAtStartAndAChangeWakesTheSupervisor) {
  platform::ScopedMachine machine;
  ASSERT_TRUE(platform::script::RunAsLocalSystem(true));
  webproxy::testing::Person person = webproxy::testing::AddPerson(1);
  const std::string dir = machine.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  SeedWebLists(dir + "/lists");
  const std::string addr = fmt::format("127.0.0.1:{}", dnstest::FreePort());
  ProxySeam seam;

  std::mutex mu;
  config::Config c = config::Default();
  c.WebFilter.Enabled = true;
  c.WebFilter.Addr = addr;
  auto settings = [&] {
    std::lock_guard lk(mu);
    return c;
  };
  const RunOpts o = testing::InProcessOptions(dir, dir + "/settings.json");
  WebFilterFeature web(o, WebHooks{}, settings, [] { return Time::Now(); });
  web.SetProxyRunner(seam.Runner());
  web.SetEvery(Millisecond * 200, Second * 2);
  Context ctx = Context::WithCancel(Context::Background());
  web.Apply(ctx, true);
  ASSERT_TRUE(web.Running());
  EXPECT_TRUE(webproxy::Trusted().value_or(false));

  std::thread supervisor([&] { web.Supervise(ctx); });
  {
    std::lock_guard lk(mu);
    c.WebFilter.Enabled = false;
  }
  web.Apply(ctx, false);
  EXPECT_TRUE(Eventually([&] { return !web.Running() && !webproxy::Trusted().value_or(true); }));
  EXPECT_FALSE(FileExists(webproxy::Paths(dir).Cert)) << "the authority is deleted when the filter is off";
  ctx.Cancel();
  supervisor.join();
  web.StopIfRunning();
}

}  // namespace
}  // namespace brisel::svc
