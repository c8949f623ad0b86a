// The hosts watch alone, without an engine, on a simulated machine: the
// baseline is recorded only while hosts.watch is on, and a check after a
// redirect was appended reports it, takes it out with administrator rights
// and flushes the names.
#include "cmd/brisel-svc/engine/hosts_feature.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/base/file.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"

namespace brisel::svc {
namespace {

const std::string kPlainHosts = "127.0.0.1 localhost\r\n";

TEST(HostsFeature, BaselineOnlyWhileWatchedAndRedirectsTakenOut) {
  platform::ScopedMachine machine;
  const std::string dir = machine.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  const std::string hosts = platform::KnownFolderPath(platform::KnownFolder::kSystem).value() + "/drivers/etc/hosts";
  ASSERT_TRUE(MakeDirs(DirName(hosts)));
  ASSERT_TRUE(WriteFileAtomic(hosts, kPlainHosts));
  config::Config c = config::Default();
  c.Hosts = {.Watch = false, .Revert = true};
  std::mutex mu;
  std::atomic<int> flushed = 0;
  // The watch stops after its first flush: a later pass would find the file
  // clean again and replace the report this test reads.
  Context ctx = Context::WithCancel(Context::Background());
  HostsFeature feature(HostsHooks{.Settings =
                                      [&] {
                                        std::lock_guard lk(mu);
                                        return c;
                                      },
                                  .SettingsPath = [&] { return dir + "/settings.json"; },
                                  .Elevated = [] { return true; },
                                  .FlushNames =
                                      [&] {
                                        flushed++;
                                        ctx.Cancel();
                                        return Ok();
                                      }});
  const std::string baseline = hostsguard::SnapshotPath(dir + "/settings.json");
  feature.Apply();
  EXPECT_FALSE(FileExists(baseline)) << "not watched";
  {
    std::lock_guard lk(mu);
    c.Hosts.Watch = true;
  }
  feature.Apply();
  ASSERT_TRUE(FileExists(baseline));

  ASSERT_TRUE(WriteFileAtomic(hosts, kPlainHosts + "203.0.113.7 blocked.test\r\n"));
  feature.SetEvery(Millisecond * 50);
  std::thread watch([&] { feature.Watch(ctx); });
  EXPECT_TRUE(testsupport::Eventually([&] { return flushed.load() > 0; }));
  watch.join();
  EXPECT_EQ(ReadFile(hosts).value_or(""), kPlainHosts);
  ASSERT_TRUE(feature.State().has_value());
  EXPECT_EQ(feature.State()->Redirects.size(), 1u);
}

}  // namespace
}  // namespace brisel::svc
