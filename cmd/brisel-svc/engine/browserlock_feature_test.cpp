// The browser lock alone, without an engine: what a sweep stops follows
// the settings in force and the pause as the feature reads them, and a
// change renews the allow list of the sweeper made at start.
#include "cmd/brisel-svc/engine/browserlock_feature.h"

#include <gtest/gtest.h>

#include <atomic>

#include "cmd/brisel-svc/engine/engine_testing.h"
#include "internal/base/file.h"
#include "internal/browserlock/browserlock.h"
#include "internal/browserlock/testing.h"
#include "internal/platform/sim_testing.h"

namespace brisel::svc {
namespace {

using browserlock::testing::FakeBrowsers;
using std::chrono::milliseconds;

const std::string kWaterfox = R"(C:\Program Files\Waterfox\waterfox.exe)";

TEST(BrowserLockFeature, SweepsFollowTheSettingsAndThePause) {
  platform::ScopedMachine machine;
  const std::string dir = machine.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  FakeBrowsers procs;
  FakeBrowsers::Install(kWaterfox);
  config::Config c = config::Default();
  c.Lock = {.Enabled = true, .Allow = {"waterfox.exe"}, .SweepInterval = Second};
  std::atomic<bool> paused = false;
  const RunOpts o = testing::InProcessOptions(dir, dir + "/settings.json");
  BrowserLockFeature lock(o, [&] { return c; }, [&] { return paused.load(); });
  browserlock::SweepHooks h;
  h.list = [root = machine.Root()] { return browserlock::testing::RunningHere(root); };
  lock.SetSweepHooks(h);
  lock.Apply(true);

  const pid_t p = procs.Start(kWaterfox);
  lock.Sweep();
  EXPECT_FALSE(procs.Ended(p, milliseconds(300))) << "allowed";

  c.Lock.Allow = {};
  paused = true;
  lock.Apply(false);
  lock.Sweep();
  EXPECT_FALSE(procs.Ended(p, milliseconds(300))) << "a pause stops nothing";

  paused = false;
  lock.Sweep();
  EXPECT_TRUE(procs.Ended(p, milliseconds(8000))) << "the allow list renewed by the change";
  auto journal = browserlock::ReadJournal(dir + "/browser-lock.json");
  ASSERT_TRUE(journal.has_value()) << journal.error().Message();
  ASSERT_EQ(journal->size(), 1u);
  EXPECT_EQ(journal->front().Exe, "waterfox.exe");
}

}  // namespace
}  // namespace brisel::svc
