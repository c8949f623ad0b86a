// The browser policies on a simulated machine: alone, applying writes the
// policy of the view handed and records the earlier values, a pass puts
// back a value another program removed (as the published view asks) and,
// with the record gone, leaves the policy alone; in an engine, the watch
// pass waits for a settings change in progress.
#include "cmd/brisel-svc/engine/browserpolicy_feature.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/engine/engine_testing.h"
#include "cmd/brisel-svc/flags.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/dohguard/testing.h"
#include "internal/platform/registry.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/testsupport/eventually.h"

namespace brisel::svc {
namespace {

using dohguard::testing::kFirefoxDoH;

bool Locked() {
  auto k = platform::OpenKey(platform::RegRoot::kLocalMachine, kFirefoxDoH, platform::key_access::kRead);
  return k && k->QueryValue("Locked").has_value();
}

void Unlock() {
  auto k = platform::OpenKey(platform::RegRoot::kLocalMachine, kFirefoxDoH, platform::key_access::kAllAccess);
  ASSERT_TRUE(k && k->DeleteValue("Locked"));
}

TEST(BrowserPolicyFeature, AppliesReassertsAndNeedsTheRecord) {
  if (!platform::IsElevated()) GTEST_SKIP() << "writing machine policy needs administrator rights";
  platform::ScopedMachine machine;
  const std::string dir = machine.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  config::Config c = config::Default();
  c.Browsers.LockDoH = true;
  const RunOpts o = testing::InProcessOptions(dir, dir + "/settings.json");
  BrowserPolicyFeature policy(o, [&] { return c; }, [] { return true; });
  ASSERT_TRUE(policy.Apply(c));
  ASSERT_TRUE(Locked());
  const std::string record = dohSnapshotPath(o).value();
  ASSERT_TRUE(FileExists(record));

  Unlock();
  EXPECT_TRUE(policy.Reassert());
  EXPECT_TRUE(Locked()) << "put back";

  Unlock();
  ASSERT_EQ(::unlink(record.c_str()), 0);
  EXPECT_FALSE(policy.Reassert()) << "without the record the earlier values could never be put back";
  EXPECT_FALSE(Locked());
}

// A view that asks for no browser policy at all.
config::Config NoPolicy() {
  config::Config c = config::Default();
  c.Browsers.LockDoH = false;
  c.Browsers.BlockIncognito = false;
  c.Browsers.LockProxy = false;
  c.Browsers.BlockProxyExtensions = false;
  c.Browsers.ProtectWebRTC = false;
  c.Browsers.BlockNotifications = false;
  c.Browsers.SafeBrowsing = false;
  c.WebFilter.Enabled = false;
  return c;
}

// Apply writes the policy of the view it is handed and a pass re-asserts
// the policy of the view last published: with a published view that asks
// for none, a removed value stays removed; a handed view that asks for none
// puts back what was found and drops the record.
TEST(BrowserPolicyFeature, AppliesTheViewHandedAndReassertsThePublishedOne) {
  if (!platform::IsElevated()) GTEST_SKIP() << "writing machine policy needs administrator rights";
  platform::ScopedMachine machine;
  const std::string dir = machine.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  const config::Config none = NoPolicy();
  ASSERT_FALSE(none.BrowserPolicy().Any());
  config::Config locked = none;
  locked.Browsers.LockDoH = true;
  config::Config published = none;
  const RunOpts o = testing::InProcessOptions(dir, dir + "/settings.json");
  BrowserPolicyFeature policy(o, [&] { return published; }, [] { return true; });
  const std::string record = dohSnapshotPath(o).value();

  ASSERT_TRUE(policy.Apply(locked));
  ASSERT_TRUE(Locked()) << "the view handed, whatever was published before";
  Unlock();
  EXPECT_TRUE(policy.Reassert());
  EXPECT_FALSE(Locked()) << "the published view asks for no policy";

  published = locked;
  EXPECT_TRUE(policy.Reassert());
  EXPECT_TRUE(Locked());

  ASSERT_TRUE(policy.Apply(none));
  EXPECT_FALSE(Locked());
  EXPECT_FALSE(FileExists(record)) << "an empty record is no file";
}

// The engine's watch pass waits for a settings change in progress (it
// takes the apply lock), so it never re-writes a policy between the steps
// of that change.
TEST(BrowserPolicyWatch, PassWaitsForTheApplyLock) {
  if (!platform::IsElevated()) GTEST_SKIP() << "writing machine policy needs administrator rights";
  platform::ScopedMachine machine;
  const std::string dir = machine.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  auto u = dnstest::Unbound::Start({{"example.com. 300 IN A 192.0.2.1"}, {}});
  ASSERT_TRUE(u) << u.error().Message();
  config::Config c = config::Default();
  c.Listener.Address = "127.0.0.1";
  c.Listener.Port = dnstest::FreePort();
  c.Upstream.Custom = (*u)->PlainAddr();
  c.Upstream.Bootstrap = {(*u)->PlainAddr()};
  c.Filtering.Enabled = false;  // no lists to load
  c.Browsers.LockDoH = true;
  c.Extensions.WatchInterval = Hour;  // only the passes this test runs
  ASSERT_TRUE(config::Save(dir + "/settings.json", c));
  RunOpts o = DefaultOptions();
  o.configPath = dir + "/settings.json";
  o.explicit_ = {"config"};
  o.dbPath = dir + "/brisel.db";
  o.cacheDir = dir + "/lists";
  Engine e(o);
  Context ctx = Context::WithCancel(Context::Background());
  ASSERT_TRUE(e.Start(ctx));
  ASSERT_TRUE(Locked());

  auto k = platform::OpenKey(platform::RegRoot::kLocalMachine, kFirefoxDoH, platform::key_access::kAllAccess);
  ASSERT_TRUE(k && k->DeleteValue("Locked"));
  std::unique_lock held(e.loops().ApplyMutex());  // a settings change in progress
  std::atomic<pid_t> tid{0};
  std::thread pass([&] {
    tid = gettid();
    e.browserPolicyWatch().Pass();
  });
  // Seen waiting, not given a guessed time: a pass that skipped the lock
  // would end (or write the policy back) instead.
  EXPECT_TRUE(testsupport::Eventually([&] { return tid != 0 && testsupport::WaitingOnAFutex(tid); }));
  EXPECT_FALSE(Locked()) << "the pass ran inside the settings change";
  held.unlock();
  pass.join();
  EXPECT_TRUE(Locked());

  ctx.Cancel();
  EXPECT_TRUE(e.Stop(Context::WithTimeout(Context::Background(), Second * 10)));
}

}  // namespace
}  // namespace brisel::svc
