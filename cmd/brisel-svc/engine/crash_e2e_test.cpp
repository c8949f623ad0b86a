// Crash windows end to end: the built brisel-svc, elevated on a simulated
// machine, is killed at one registry write of its browser policies (the
// machine's script ends it there as a kill would), started again, stopped,
// and the policies restored by -restore-doh: the administrator's own values
// come back whichever write the crash hit.
#include <csignal>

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

using dohguard::testing::Get;
using dohguard::testing::Put;
using platform::RegValue;
using testing::Background;
using testsupport::Eventually;

using dohguard::testing::kChrome;

struct CrashPoint {
  std::string name;
  std::string write;  // the value whose write the kill hits, below HKEY_LOCAL_MACHINE
};

const CrashPoint kCrashPoints[] = {
    {"the second value of a key already being written", kChrome + "\\IncognitoModeAvailability"},
    {"a later key's first value", "SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS\\Enabled"},
    {"the last key", "SOFTWARE\\Policies\\Mozilla\\Firefox\\DisablePrivateBrowsing"},
};

class CrashE2E : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    if (!platform::IsElevated()) GTEST_SKIP() << "writing machine policy needs an elevated (root) test run";
    auto u = dnstest::Unbound::Start({{"example.com. 300 IN A 192.0.2.1"}, {}});
    ASSERT_TRUE(u) << u.error().Message();
    unbound_ = std::move(*u);
  }
  // A fresh machine and folder per crash point, the policies switched on.
  void Prepare(const std::string& dir) {
    settings_ = dir + "/settings.json";
    db_ = dir + "/brisel.db";
    config::Config c;
    ASSERT_TRUE(testing::SaveEngineSettings(machine_->Root(), settings_, dnstest::FreePort(), unbound_->PlainAddr(), &c));
    c.Browsers.LockDoH = true;
    c.Browsers.BlockIncognito = true;
    ASSERT_TRUE(config::Save(settings_, c));
  }
  std::unique_ptr<Background> Start(const std::string& log) {
    return std::make_unique<Background>(
        std::vector<std::string>{"-config", settings_, "-db", db_, "-cache-dir", DirName(db_) + "/cache"},
        machine_->Root(), log);
  }

  std::unique_ptr<dnstest::Unbound> unbound_;
  std::unique_ptr<platform::ScopedMachine> machine_;
  std::string settings_, db_;
};

TEST_F(CrashE2E, BrowserPolicyKilledAtAWriteGivesBackTheAdministratorsValues) {
  int n = 0;
  for (const CrashPoint& point : kCrashPoints) {
    SCOPED_TRACE(point.name);
    machine_ = std::make_unique<platform::ScopedMachine>();
    const std::string dir = dir_ + "/" + std::to_string(n++);
    ASSERT_TRUE(MakeDirs(dir));
    Prepare(dir);
    ASSERT_TRUE(Put(kChrome, "DnsOverHttpsMode", RegValue::Sz("automatic")));  // the administrator's own
    ASSERT_TRUE(Put(kChrome, "IncognitoModeAvailability", RegValue::Dword(0)));
    ASSERT_TRUE(platform::script::CrashAt("RegSetValue", "HKEY_LOCAL_MACHINE\\" + point.write));

    auto crashed = Start(dir + "/crashed.log");
    ASSERT_TRUE(Eventually([&] { return crashed->Exited(); })) << crashed->Log();
    EXPECT_EQ(crashed->Log().find("browser policy applied"), std::string::npos) << crashed->Log();

    auto again = Start(dir + "/again.log");
    ASSERT_TRUE(again->WaitForLog("msg=\"browser policy applied\"")) << again->Log();
    EXPECT_EQ(Get(kChrome, "DnsOverHttpsMode"), RegValue::Sz("off"));
    EXPECT_EQ(again->Stop(SIGINT), 0) << again->Log();

    testing::RunResult restored = testing::RunSvc({"-config", settings_, "-db", db_, "-restore-doh"}, machine_->Root());
    ASSERT_EQ(restored.Code, 0) << restored.Out << restored.Err;
    EXPECT_EQ(Get(kChrome, "DnsOverHttpsMode"), RegValue::Sz("automatic"));
    EXPECT_EQ(Get(kChrome, "IncognitoModeAvailability"), RegValue::Dword(0));
    EXPECT_FALSE(Get("SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS", "Enabled"));
    machine_.reset();
  }
}

}  // namespace
}  // namespace brisel::svc
