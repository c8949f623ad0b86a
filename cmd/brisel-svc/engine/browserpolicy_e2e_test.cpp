// The browser policies end to end: the built brisel-svc, elevated on a
// simulated machine, applies them at start over an administrator's own
// value, re-asserts values deleted by hand on its watch (warning, then
// raising an error while they keep vanishing, then telling that the
// policy holds again), and restores everything it found when the settings
// turn the policies off. A damaged or lost record of earlier values stops
// every write, so no earlier value is lost.
#include <csignal>
#include <functional>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/dohguard/testing.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testsupport::Eventually;
using platform::RegRoot;
using platform::RegValue;
using testing::Background;
using testing::RunSvc;
using dohguard::testing::Delete;
using dohguard::testing::Get;
using dohguard::testing::Put;

using dohguard::testing::kChrome;
using dohguard::testing::kFirefoxDoH;

class BrowserPolicyE2E : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    if (!platform::IsElevated()) GTEST_SKIP() << "writing machine policy needs an elevated (root) test run";
    auto u = dnstest::Unbound::Start({{"example.com. 300 IN A 192.0.2.1"}, {}});
    ASSERT_TRUE(u) << u.error().Message();
    unbound_ = std::move(*u);
    settings_ = dir_ + "/settings.json";
    snapshot_ = dir_ + "/doh-snapshot.json";
    const std::string up = unbound_->PlainAddr();
    ASSERT_TRUE(testing::SaveEngineSettings(machine_.Root(), settings_, dnstest::FreePort(), up, &settings));
    settings.Browsers.LockDoH = true;
    settings.Extensions.WatchInterval = Second;
    ASSERT_TRUE(config::Save(settings_, settings));
  }
  std::unique_ptr<Background> start(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-config", settings_, "-db", dir_ + "/brisel.db", "-cache-dir", dir_ + "/cache"};
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<Background>(args, machine_.Root(), dir_ + "/engine.log");
  }
  // The number of lines of the log holding the text.
  static int Count(const Background& engine, const std::string& text) {
    const std::string log = engine.Log();
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
  }

  platform::ScopedMachine machine_;
  std::unique_ptr<dnstest::Unbound> unbound_;
  std::string settings_, snapshot_;
  config::Config settings;
};

TEST_F(BrowserPolicyE2E, AppliesReassertsAndRestoresWhenTurnedOff) {
  ASSERT_TRUE(Put(kChrome, "DnsOverHttpsMode", RegValue::Sz("automatic")));  // the administrator's own
  auto engine = start();
  ASSERT_TRUE(engine->WaitForLog("msg=\"browser policy applied\"")) << engine->Log();
  EXPECT_EQ(Get(kChrome, "DnsOverHttpsMode"), RegValue::Sz("off"));
  EXPECT_EQ(Get(kFirefoxDoH, "Locked"), RegValue::Dword(1));
  EXPECT_TRUE(FileExists(snapshot_));
  EXPECT_GE(platform::script::PolicyRefreshCount().value_or(0), 1);

  // Deleted by hand: the watch writes it back and warns once.
  ASSERT_TRUE(Delete(kFirefoxDoH, "Locked"));
  ASSERT_TRUE(Eventually([] { return Get(kFirefoxDoH, "Locked").has_value(); })) << engine->Log();
  ASSERT_TRUE(engine->WaitForLog("browser policy was missing; re-applied it")) << engine->Log();
  // Deleted again before the next pass: now it is being fought over.
  ASSERT_TRUE(Delete(kFirefoxDoH, "Locked"));
  ASSERT_TRUE(engine->WaitForLog("another program is removing Brisel's browser policy")) << engine->Log();
  EXPECT_TRUE(engine->WaitForLog("browser policy is holding again")) << engine->Log();
  EXPECT_EQ(Count(*engine, "browser policy was missing; re-applied it"), 1) << engine->Log();
  EXPECT_EQ(Count(*engine, "level=ERROR msg=\"another program"), 1) << engine->Log();

  // The owner turns the policy off: every earlier value comes back.
  settings.Browsers.LockDoH = false;
  ASSERT_TRUE(config::Save(settings_, settings));
  ASSERT_TRUE(engine->WaitForLog("browser policy restored to what Brisel found")) << engine->Log();
  EXPECT_EQ(Get(kChrome, "DnsOverHttpsMode"), RegValue::Sz("automatic"));
  EXPECT_FALSE(Get(kFirefoxDoH, "Locked"));
  EXPECT_FALSE(FileExists(snapshot_));
  EXPECT_EQ(engine->Stop(SIGINT), 0) << engine->Log();
}

// Faults mended: each test below failed before its fix.

// An administrator's own values, set before Brisel, came back changed or
// not at all when the policy was turned off: one already holding what
// Brisel writes was deleted, one of another type came back as REG_SZ or
// REG_DWORD. Every one comes back exactly.
TEST_F(BrowserPolicyE2E, TurningThePolicyOffGivesBackTheAdministratorsOwnValues) {
  struct Own {
    std::string key, name;
    RegValue value;
  };
  const Own own[] = {
      {"SOFTWARE\\Policies\\BraveSoftware\\Brave", "DnsOverHttpsMode", RegValue::Sz("off")},
      {"SOFTWARE\\Policies\\Microsoft\\Edge", "InPrivateModeAvailability", RegValue::Dword(1)},
      {"SOFTWARE\\Policies\\Chromium", "BuiltInDnsClientEnabled", RegValue::Sz("1")},
      {kChrome, "DnsOverHttpsMode", RegValue::ExpandSz("automatic")},
      {"SOFTWARE\\Policies\\Vivaldi", "BuiltInDnsClientEnabled", RegValue::Qword(7)},
  };
  for (const Own& o : own) ASSERT_TRUE(Put(o.key, o.name, o.value));
  settings.Browsers.BlockIncognito = true;
  ASSERT_TRUE(config::Save(settings_, settings));
  auto engine = start();
  ASSERT_TRUE(engine->WaitForLog("msg=\"browser policy applied\"")) << engine->Log();
  EXPECT_EQ(Get("SOFTWARE\\Policies\\Chromium", "BuiltInDnsClientEnabled"), RegValue::Dword(0));
  settings.Browsers.LockDoH = false;
  settings.Browsers.BlockIncognito = false;
  ASSERT_TRUE(config::Save(settings_, settings));
  ASSERT_TRUE(engine->WaitForLog("browser policy restored to what Brisel found")) << engine->Log();
  for (const Own& o : own) EXPECT_EQ(Get(o.key, o.name), o.value) << o.key << "\\" << o.name;
  EXPECT_FALSE(Get(kFirefoxDoH, "Locked"));
  EXPECT_EQ(engine->Stop(SIGINT), 0) << engine->Log();
}

// A damaged record is the only place the administrator's values are
// kept: it stays where it is, nothing is written from an empty record in
// its place, and the error says why.
TEST_F(BrowserPolicyE2E, DamagedRecordIsLeftAloneAndNothingWritten) {
  ASSERT_TRUE(Put(kChrome, "DnsOverHttpsMode", RegValue::Sz("automatic")));
  ASSERT_TRUE(WriteFileAtomic(snapshot_, "{ not a snapshot"));
  auto engine = start();
  ASSERT_TRUE(engine->WaitForLog("msg=ready")) << engine->Log();
  EXPECT_NE(engine->Log().find("browser policy snapshot is unreadable, so the policy was left alone"),
            std::string::npos)
      << engine->Log();
  ASSERT_TRUE(engine->WaitForLog("msg=\"browser policy is not re-asserted\"")) << engine->Log();
  EXPECT_EQ(ReadFile(snapshot_).value_or(""), "{ not a snapshot");
  EXPECT_FALSE(FileExists(snapshot_ + ".damaged"));
  EXPECT_EQ(Get(kChrome, "DnsOverHttpsMode"), RegValue::Sz("automatic"));
  EXPECT_FALSE(Get(kFirefoxDoH, "Locked"));
  EXPECT_EQ(engine->Stop(SIGINT), 0) << engine->Log();
}

// -restore-doh while the engine runs puts the administrator's value back
// and removes the record: the watch must not lock the policy again without
// one (nothing could ever put that value back), and says so once.
TEST_F(BrowserPolicyE2E, RecordLostWhileRunningLeavesThePolicyAlone) {
  ASSERT_TRUE(Put(kChrome, "DnsOverHttpsMode", RegValue::Sz("automatic")));
  auto engine = start({"-verbose"});
  ASSERT_TRUE(engine->WaitForLog("msg=\"browser policy applied\"")) << engine->Log();
  auto restored = RunSvc({"-db", dir_ + "/brisel.db", "-restore-doh"}, machine_.Root());
  ASSERT_EQ(restored.Code, 0) << restored.Err << restored.Out;
  EXPECT_FALSE(FileExists(snapshot_));
  ASSERT_TRUE(engine->WaitForLog("msg=\"browser policy is not re-asserted\"")) << engine->Log();
  // Two more watch passes (one a second) leave it as the administrator had it.
  ASSERT_TRUE(Eventually([&] { return Count(*engine, "msg=\"re-asserting browser policy\"") >= 2; })) << engine->Log();
  EXPECT_EQ(Get(kChrome, "DnsOverHttpsMode"), RegValue::Sz("automatic"));
  EXPECT_FALSE(Get(kFirefoxDoH, "Locked"));
  EXPECT_EQ(Count(*engine, "msg=\"browser policy is not re-asserted\""), 1) << engine->Log();
  EXPECT_EQ(engine->Stop(SIGINT), 0) << engine->Log();
}

// A record of another version may come from a newer build: it is never
// moved aside, and no policy is written from a record this build cannot
// read, so the earlier values it holds are not lost.
TEST_F(BrowserPolicyE2E, RecordOfAnotherVersionIsLeftAloneAndNothingWritten) {
  const std::string record = R"({"version": 2, "browsers": []})";
  ASSERT_TRUE(WriteFileAtomic(snapshot_, record));
  auto engine = start();
  ASSERT_TRUE(engine->WaitForLog("msg=ready")) << engine->Log();
  EXPECT_NE(engine->Log().find("has version 2, want 1"), std::string::npos) << engine->Log();
  EXPECT_EQ(ReadFile(snapshot_).value_or(""), record);
  EXPECT_FALSE(FileExists(snapshot_ + ".damaged"));
  EXPECT_FALSE(Get(kChrome, "DnsOverHttpsMode"));
  EXPECT_EQ(engine->Stop(SIGINT), 0) << engine->Log();
}

// Fault mended: the policy against VPN and proxy extensions lives in a key
// three levels below the browser's ("ExtensionSettings\*\blocked_permissions");
// a release removed only that key, so empty "ExtensionSettings" and
// "ExtensionSettings\*" keys stayed in Edge, Chromium, Brave and Vivaldi.
// Every key Brisel created goes once empty, by either release; a key an
// administrator made stays, empty as it was.
TEST_F(BrowserPolicyE2E, AReleaseLeavesNoEmptyKeyOfItsOwnButKeepsTheAdministrators) {
  const std::vector<std::string> browsers = {kChrome, "SOFTWARE\\Policies\\Microsoft\\Edge",
                                             "SOFTWARE\\Policies\\Chromium",
                                             "SOFTWARE\\Policies\\BraveSoftware\\Brave", "SOFTWARE\\Policies\\Vivaldi"};
  const std::string admins = "SOFTWARE\\Policies\\Vivaldi\\ExtensionSettings";  // made by hand, empty
  settings.Browsers.BlockProxyExtensions = true;
  ASSERT_TRUE(config::Save(settings_, settings));
  struct Case {
    std::string name;
    std::function<void(std::unique_ptr<Background>&)> release;
  };
  const Case cases[] = {
      {"the settings turn the policy off", [&](std::unique_ptr<Background>& engine) {
         settings.Browsers.LockDoH = false;
         settings.Browsers.BlockProxyExtensions = false;
         ASSERT_TRUE(config::Save(settings_, settings));
         ASSERT_TRUE(engine->WaitForLog("browser policy restored to what Brisel found")) << engine->Log();
         EXPECT_EQ(engine->Stop(SIGINT), 0) << engine->Log();
         settings.Browsers.LockDoH = true;
         settings.Browsers.BlockProxyExtensions = true;
         ASSERT_TRUE(config::Save(settings_, settings));
       }},
      {"-restore-doh after the engine", [&](std::unique_ptr<Background>& engine) {
         EXPECT_EQ(engine->Stop(SIGINT), 0) << engine->Log();
         auto r = RunSvc({"-restore-doh", "-doh-snapshot", snapshot_}, machine_.Root());
         EXPECT_EQ(r.Code, 0) << r.Err << r.Out;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = platform::CreateKey(RegRoot::kLocalMachine, admins,
                                    platform::key_access::kQueryValue | platform::key_access::kSetValue);
    ASSERT_TRUE(made);
    made->Close();
    auto engine = start({"-doh-snapshot", snapshot_});
    ASSERT_TRUE(engine->WaitForLog("msg=\"browser policy applied\"")) << engine->Log();
    for (const std::string& b : browsers) {
      EXPECT_TRUE(dohguard::testing::Exists(b + "\\ExtensionSettings\\*\\blocked_permissions")) << b;
    }
    c.release(engine);
    for (const std::string& b : browsers) {
      SCOPED_TRACE(b);
      EXPECT_FALSE(dohguard::testing::Exists(b + "\\ExtensionSettings\\*"));
      EXPECT_EQ(dohguard::testing::Exists(b + "\\ExtensionSettings"), b + "\\ExtensionSettings" == admins);
    }
    EXPECT_TRUE(dohguard::testing::Exists("SOFTWARE\\Policies\\Vivaldi")) << "it holds the administrator's key";
    EXPECT_FALSE(dohguard::testing::Exists("SOFTWARE\\Policies\\Chromium"));
    EXPECT_FALSE(FileExists(snapshot_));
  }
}

}  // namespace
}  // namespace brisel::svc
