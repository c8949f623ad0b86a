// Force-installed extensions end to end: the built brisel-svc, elevated on
// a simulated machine, enforces an extension at start, notices a forcelist
// entry deleted by hand and puts it back, and releases everything when the
// owner turns enforcement off.
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/dohguard/testing.h"
#include "internal/extrules/extrules.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testing::Background;
using testing::RunSvc;
namespace reg = dohguard::testing;

using dohguard::testing::kChromeList;

class ExtensionsE2E : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    if (!platform::IsElevated()) GTEST_SKIP() << "writing machine policy needs an elevated (root) test run";
    auto u = dnstest::Unbound::Start({{"example.com. 300 IN A 192.0.2.1"}, {}});
    ASSERT_TRUE(u) << u.error().Message();
    unbound_ = std::move(*u);
    settings_ = dir_ + "/settings.json";
    const std::string up = unbound_->PlainAddr();
    ASSERT_TRUE(testing::SaveEngineSettings(machine_.Root(), settings_, dnstest::FreePort(), up, &settings));
    settings.Extensions.Enabled = true;
    settings.Extensions.Rules = {{"pureshade", ""}};
    settings.Extensions.WatchInterval = Second;
    ASSERT_TRUE(config::Save(settings_, settings));
  }

  platform::ScopedMachine machine_;
  std::unique_ptr<dnstest::Unbound> unbound_;
  std::string settings_;
  config::Config settings;
};

TEST_F(ExtensionsE2E, EnforcesAtStartPutsBackDriftAndReleases) {
  const std::string entry = extrules::Catalogue()[0].Chrome + ";" + std::string(extrules::kChromeUpdateURL);
  Background engine({"-config", settings_, "-db", dir_ + "/brisel.db", "-cache-dir", dir_ + "/cache"},
                    machine_.Root(), dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=\"browser extension policy applied\" extensions=1")) << engine.Log();
  EXPECT_EQ(reg::Get(kChromeList, "1").value_or(platform::RegValue{}).text, entry);
  EXPECT_TRUE(FileExists(dir_ + "/extension-snapshot.json"));

  ASSERT_TRUE(reg::Delete(kChromeList, "1"));
  ASSERT_TRUE(engine.WaitForLog("msg=\"browser extension policy is missing; re-applying it\" "
                                "missing=\"Pureshade in Google Chrome\""))
      << engine.Log();
  // The re-application follows the warning in the same pass.
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return reg::Get(kChromeList, "1").value_or(platform::RegValue{}).text == entry; }))
      << engine.Log();

  settings.Extensions.Enabled = false;
  ASSERT_TRUE(config::Save(settings_, settings));
  ASSERT_TRUE(engine.WaitForLog("browser extension enforcement is off; policy removed")) << engine.Log();
  EXPECT_FALSE(reg::Get(kChromeList, "1"));
  EXPECT_FALSE(FileExists(dir_ + "/extension-snapshot.json"));
  EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
}

}  // namespace
}  // namespace brisel::svc
