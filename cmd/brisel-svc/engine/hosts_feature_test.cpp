// The hosts watch alone, without an engine, on a simulated machine: the
// baseline is recorded only while hosts.watch is on, and a check after a
// redirect was appended reports it, takes it out with administrator rights
// and flushes the names.
#include "cmd/brisel-svc/engine/hosts_feature.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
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

// The watch's other reports, over a counted number of checks: a baseline
// line gone from the hosts file is reported at the first check and then
// only every 60th (about hourly); a baseline that cannot be used is
// reported at every check and left as it is for a person to delete.
TEST(HostsFeature, RemovedEntriesAndADamagedBaselineAreReported) {
  const std::string removed = "msg=\"entries have been removed from the hosts file since Brisel first read it\"";
  const std::string damaged =
      "msg=\"the hosts file baseline is unreadable, so additions to that file cannot be reported; delete it to start "
      "again\"";
  struct Case {
    std::string name;
    std::string baseline;  // empty: one taken of the file, which then loses a line
    int checks;
    std::string want;
    int wantCount;
    std::string wantIn;  // a text the first such line holds
  };
  const Case cases[] = {
      {"a baseline line removed", "", 61, removed, 2, "localhost -> ::1"},
      {"a baseline of another version", R"({"taken_at":"2026-01-01T00:00:00Z","entries":[],"version":2})", 3,
       damaged, 3, "has version 2, want 1"},
      {"a baseline that is not JSON", "{not json", 3, damaged, 3, "parsing the baseline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedMachine machine;
    const std::string dir = machine.Root() + "/ProgramData/Brisel";
    ASSERT_TRUE(MakeDirs(dir));
    const std::string hosts =
        platform::KnownFolderPath(platform::KnownFolder::kSystem).value() + "/drivers/etc/hosts";
    ASSERT_TRUE(MakeDirs(DirName(hosts)));
    ASSERT_TRUE(WriteFileAtomic(hosts, kPlainHosts + "::1 localhost\r\n"));
    const std::string baseline = hostsguard::SnapshotPath(dir + "/settings.json");
    config::Config settings = config::Default();
    settings.Hosts = {.Watch = true, .Revert = false};
    Context ctx = Context::WithCancel(Context::Background());
    int calls = 0;  // the watch asks for the settings once, then once a check
    HostsFeature feature(HostsHooks{.Settings =
                                        [&] {
                                          if (++calls == c.checks + 1) ctx.Cancel();  // this check is the last
                                          return settings;
                                        },
                                    .SettingsPath = [&] { return dir + "/settings.json"; },
                                    .Elevated = [] { return true; },
                                    .FlushNames = [] { return Ok(); }});
    if (c.baseline.empty()) {
      feature.Apply();
      ASSERT_TRUE(FileExists(baseline));
      ASSERT_TRUE(WriteFileAtomic(hosts, kPlainHosts));
      calls = 0;  // the baseline asked for them too
    } else {
      ASSERT_TRUE(WriteFileAtomic(baseline, c.baseline));
    }
    auto sink = std::make_shared<log::MemorySink>();
    log::SetSink(sink);
    feature.SetEvery(Millisecond);
    feature.Watch(ctx);
    log::SetSink(nullptr);

    EXPECT_EQ(calls, c.checks + 1);
    int count = 0;
    std::string first;
    for (const std::string& line : sink->Lines()) {
      if (line.find(c.want) == std::string::npos) continue;
      if (count++ == 0) first = line;
    }
    EXPECT_EQ(count, c.wantCount) << JoinStrings(sink->Lines(), "\n");
    EXPECT_NE(first.find(c.wantIn), std::string::npos) << first;
    if (!c.baseline.empty()) {
      EXPECT_EQ(ReadFile(baseline).value_or(""), c.baseline) << "left for a person to delete";
    }
  }
}

}  // namespace
}  // namespace brisel::svc
