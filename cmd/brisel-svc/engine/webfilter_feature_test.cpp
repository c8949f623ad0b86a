// The web filter alone, without an engine, on a simulated machine with one
// signed-in person and its lists seeded: applied at start it runs before
// the call returns; a change only hands the view to the supervisor, which
// applies the last view handed (stopping the filter, putting the routing
// back and withdrawing the trust when it is off); a filter that dies is
// restarted from the view last published.
#include "cmd/brisel-svc/engine/webfilter_feature.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "cmd/brisel-svc/engine/engine_testing.h"
#include "cmd/brisel-svc/parts/webfilter_testing.h"
#include "internal/base/file.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"
#include "internal/webproxy/route.h"
#include "internal/webproxy/route_testing.h"
#include "internal/webproxy/trust.h"

namespace brisel::svc {
namespace {

using testsupport::Eventually;

// The feature on its own machine, with the view it reads as published
// set by the test.
class Rig {
 public:
  Rig() {
    EXPECT_TRUE(platform::script::RunAsLocalSystem(true));
    person_ = webproxy::testing::AddPerson(1);
    webproxy::testing::Put(person_.sid, "ProxyServer", platform::RegValue::Sz("mine:1"));
    dir_ = machine_.Root() + "/ProgramData/Brisel";
    EXPECT_TRUE(MakeDirs(dir_));
    SeedWebLists(dir_ + "/lists");
    opts_ = testing::InProcessOptions(dir_, dir_ + "/settings.json");
    web_.emplace(opts_, WebHooks{}, [this] { return published(); }, [] { return Time::Now(); });
    web_->SetProxyRunner(seam_.Runner());
    web_->SetEvery(Millisecond * 200, Second);
  }
  ~Rig() {
    ctx_.Cancel();
    if (supervisor_.joinable()) supervisor_.join();
    web_->StopIfRunning();
  }

  // A view with the filter on at a port of its own.
  static config::Config On() {
    config::Config c = config::Default();
    c.WebFilter.Enabled = true;
    c.WebFilter.Addr = fmt::format("127.0.0.1:{}", dnstest::FreePort());
    return c;
  }
  // A view with the filter on, published and applied at start.
  config::Config StartOn() {
    const config::Config c = On();
    Publish(c);
    web_->Apply(ctx_, c, true);
    return c;
  }
  static config::Config Off(config::Config c) {
    c.WebFilter.Enabled = false;
    return c;
  }
  config::Config published() {
    std::lock_guard lk(mu_);
    return published_;
  }
  void Publish(const config::Config& c) {
    std::lock_guard lk(mu_);
    published_ = c;
  }
  void Supervise() {
    supervisor_ = std::thread([this] { web_->Supervise(ctx_); });
  }
  // Whether the person's browsers are routed at the filter of view c.
  bool RoutedAt(const config::Config& c) const {
    auto blob = webproxy::testing::Blob(person_.sid);
    return blob && webproxy::BlobRoutesThrough(*blob, c.WebFilter.Addr);
  }

  WebFilterFeature& Web() { return *web_; }
  const Context& Ctx() const { return ctx_; }
  const std::string& Dir() const { return dir_; }
  ProxySeam& Seam() { return seam_; }

 private:
  platform::ScopedMachine machine_;
  webproxy::testing::Person person_;
  std::string dir_;
  RunOpts opts_;
  ProxySeam seam_;
  std::mutex mu_;
  config::Config published_ = config::Default();  // under mu_
  std::optional<WebFilterFeature> web_;
  Context ctx_ = Context::WithCancel(Context::Background());
  std::thread supervisor_;
};

TEST(WebFilterFeature, StartsAtStartAndAChangeWakesTheSupervisor) {
  Rig r;
  const config::Config c = r.StartOn();
  ASSERT_TRUE(r.Web().Running());
  EXPECT_TRUE(webproxy::Trusted().value_or(false));

  r.Supervise();
  const config::Config off = Rig::Off(c);
  r.Publish(off);
  r.Web().Apply(r.Ctx(), off, false);
  EXPECT_TRUE(Eventually([&] { return !r.Web().Running() && !webproxy::Trusted().value_or(true); }));
  // Deleted after the trust is withdrawn.
  EXPECT_TRUE(Eventually([&] { return !FileExists(webproxy::Paths(r.Dir()).Cert); }))
      << "the authority is deleted when the filter is off";
}

// Views handed before the supervisor wakes: only the last is applied, so a
// quick off-and-on lands on the second view's filter. The supervisor
// applies the view handed itself (the published one here is still the
// first).
TEST(WebFilterFeature, TheSupervisorAppliesTheLastViewHanded) {
  Rig r;
  const config::Config first = r.StartOn();
  ASSERT_TRUE(r.Web().Running());
  ASSERT_TRUE(Eventually([&] { return r.RoutedAt(first); }));

  const config::Config second = Rig::On();
  r.Web().Apply(r.Ctx(), Rig::Off(first), false);
  r.Web().Apply(r.Ctx(), second, false);
  r.Supervise();
  EXPECT_TRUE(Eventually([&] { return r.Web().Running() && r.RoutedAt(second); }));
  EXPECT_FALSE(r.RoutedAt(first));
  EXPECT_TRUE(webproxy::Trusted().value_or(false));
}

// A filter that dies is started again from the view the engine last
// published, not from the one handed when it started.
TEST(WebFilterFeature, ADeadFilterRestartsFromThePublishedView) {
  Rig r;
  const config::Config started = r.StartOn();
  ASSERT_TRUE(r.Web().Running());
  ASSERT_TRUE(Eventually([&] { return r.Seam().Runs() == 1; })) << "the proxy runs";
  r.Supervise();

  const config::Config now = Rig::On();
  r.Publish(now);
  r.Seam().Crash();
  EXPECT_TRUE(Eventually([&] { return r.Web().Running() && r.RoutedAt(now); }));
  EXPECT_FALSE(r.RoutedAt(started));
}

// A filter whose address names no usable port does not start, and what an
// earlier run left (it ended without its stop) is taken back: its
// certificate out of the root store, Firefox's policy off, every account
// routed back. So too when the filter is switched off ("off").
TEST(WebFilterFeature, AFilterThatCannotStartLeavesNothingTrustedOrRouted) {
  for (const std::string port : {"99999", "65536", "4294988299", "99999999999", "0", "off"}) {
    SCOPED_TRACE(port);
    Rig r;
    config::Config left = Rig::On();
    auto ca = webproxy::LoadOrCreate(r.Dir());
    ASSERT_TRUE(ca) << ca.error().Message();
    ASSERT_TRUE(webproxy::Trust(ca->Authority));
    ASSERT_TRUE(webproxy::TrustFirefox());
    auto before = webproxy::SnapshotRoute();
    ASSERT_TRUE(before) << before.error().Message();
    webproxy::RoutePass pass = webproxy::RouteMore(left.WebFilter.Addr, *before);
    ASSERT_FALSE(pass.Err) << pass.Err->Message();
    ASSERT_TRUE(webproxy::SaveRoute(routePath(r.Dir()), pass.Snapshot));
    ASSERT_TRUE(r.RoutedAt(left));

    config::Config bad = left;
    if (port == "off") {
      bad.WebFilter.Enabled = false;
    } else {
      bad.WebFilter.Addr = "127.0.0.1:" + port;
    }
    r.Publish(bad);
    r.Web().Apply(r.Ctx(), bad, true);
    EXPECT_FALSE(r.Web().Running());
    EXPECT_EQ(r.Seam().Runs(), 0u);
    EXPECT_FALSE(webproxy::Trusted().value_or(true));
    EXPECT_FALSE(webproxy::FirefoxTrusts().value_or(true));
    EXPECT_FALSE(r.RoutedAt(left));
  }
}

}  // namespace
}  // namespace brisel::svc
