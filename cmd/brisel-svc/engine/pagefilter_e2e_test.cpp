// The page-filter extension end to end: a copy of the built brisel-svc in
// an install folder with the built package beside it, elevated on a
// simulated machine, deploys the package to every Chromium-family browser,
// serves the update manifest and the package to curl, removes the
// deployment when the page filter is switched off and stops its server
// with the engine; -restore-extensions removes a deployment left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/crx/crx.h"
#include "internal/crx/pack.h"
#include "internal/dnstest/unbound.h"
#include "internal/dohguard/testing.h"
#include "internal/extguard/deploy.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testing::Background;
namespace reg = dohguard::testing;

using dohguard::testing::kChromeList;
const std::string kEdgeList = "SOFTWARE\\Policies\\Microsoft\\Edge\\ExtensionInstallForcelist";

std::string CurlBody(const std::string& url, int* status = nullptr) {
  return dnstest::RunCommand({"curl", "-sS", "--max-time", "5", "--noproxy", "*", url}, status);
}

// The value of key=value (up to the next blank) in the line holding msg.
std::string LogValue(const std::string& log, const std::string& msg, const std::string& key) {
  const size_t line = log.find(msg);
  if (line == std::string::npos) return "";
  const size_t at = log.find(" " + key + "=", line);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return log.substr(from, log.find_first_of(" \n", from) - from);
}

class PageFilterE2E : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    if (!platform::IsElevated()) GTEST_SKIP() << "writing machine policy needs an elevated (root) test run";
    auto u = dnstest::Unbound::Start({{"example.com. 300 IN A 192.0.2.1"}, {}});
    ASSERT_TRUE(u) << u.error().Message();
    unbound_ = std::move(*u);
    settings_ = dir_ + "/settings.json";
    ASSERT_TRUE(testing::SaveEngineSettings(machine_.Root(), settings_, dnstest::FreePort(), unbound_->PlainAddr(),
                                            &settings));
    // The install folder: both the engine and its extension folder.
    namespace fs = std::filesystem;
    const std::string install = dir_ + "/install";
    fs::create_directories(install + "/extension");
    program_ = install + "/brisel-svc";
    package_ = install + "/extension/brisel-filter.crx";
    fs::copy_file(testing::SvcBinary(), program_);
    fs::copy_file(std::string(BRISEL_BINARY_DIR) + "/extension/brisel-filter.crx", package_);
    auto id = crx::IDFromFile(package_);
    ASSERT_TRUE(id) << id.error().Message();
    id_ = *id;
  }

  std::string Forcelist(const std::string& list) {
    for (const char* slot : {"1", "2", "3"}) {
      auto v = reg::Get(list, slot);
      if (v && v->text.starts_with(id_)) return v->text;
    }
    return "";
  }

  platform::ScopedMachine machine_;
  std::unique_ptr<dnstest::Unbound> unbound_;
  std::string settings_, program_, package_, id_;
  config::Config settings;
};

TEST_F(PageFilterE2E, DeploysServesRemovesAndStops) {
  Background engine({"-config", settings_, "-db", dir_ + "/brisel.db", "-cache-dir", dir_ + "/cache"},
                    machine_.Root(), dir_ + "/engine.log", program_);
  const std::string deployed = "msg=\"the page filter extension is deployed to this machine's browsers\"";
  ASSERT_TRUE(engine.WaitForLog(deployed)) << engine.Log();
  const std::string url = LogValue(engine.Log(), deployed, "serving");
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:") && url.ends_with("/update.xml")) << engine.Log();
  EXPECT_EQ(LogValue(engine.Log(), deployed, "id"), id_);
  EXPECT_EQ(Forcelist(kChromeList), id_ + ";" + url);
  EXPECT_EQ(Forcelist(kEdgeList), id_ + ";" + url);

  const std::string manifest = CurlBody(url);
  EXPECT_NE(manifest.find("<app appid=\"" + id_ + "\">"), std::string::npos) << manifest;
  const std::string codebase = url.substr(0, url.rfind('/')) + "/brisel-filter.crx";
  EXPECT_NE(manifest.find("codebase=\"" + codebase + "\" version=\"1.0.0\""), std::string::npos) << manifest;
  EXPECT_EQ(CurlBody(codebase), ReadFile(package_).value_or("?"));

  ASSERT_TRUE(config::Load(settings_, &settings));
  settings.PageFilter.Enabled = false;
  ASSERT_TRUE(config::Save(settings_, settings));
  ASSERT_TRUE(engine.WaitForLog(
      "msg=\"the page filter extension was removed from this machine's browsers\" entries=10"))
      << engine.Log();
  EXPECT_EQ(Forcelist(kChromeList), "");
  EXPECT_NE(CurlBody(url).find(id_), std::string::npos) << "switching off leaves the server running";

  EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
  int status = 0;
  CurlBody(url, &status);
  EXPECT_NE(status, 0) << "the server stops with the engine";
}

// A package whose manifest names no version is announced and registered
// as 1.0.0, with a warning.
TEST_F(PageFilterE2E, PackageWithoutVersionIsAnnouncedAsTheFallback) {
  auto key = crx::NewKey();
  ASSERT_TRUE(key);
  auto bytes = crx::Pack({{"manifest.json", R"({"manifest_version":3,"name":"no version"})"}}, *key);
  ASSERT_TRUE(bytes) << bytes.error().Message();
  ASSERT_TRUE(WriteFileAtomic(package_, *bytes));
  id_ = crx::IDFromFile(package_).value_or("");
  Background engine({"-config", settings_, "-db", dir_ + "/brisel.db", "-cache-dir", dir_ + "/cache"},
                    machine_.Root(), dir_ + "/engine.log", program_);
  const std::string deployed = "msg=\"the page filter extension is deployed to this machine's browsers\"";
  ASSERT_TRUE(engine.WaitForLog(deployed)) << engine.Log();
  EXPECT_NE(engine.Log().find("msg=\"could not read the page filter extension's version; announcing the fallback\""),
            std::string::npos)
      << engine.Log();
  const std::string url = LogValue(engine.Log(), deployed, "serving");
  EXPECT_NE(CurlBody(url).find("version=\"1.0.0\" />"), std::string::npos);
  const std::string reg_key = extguard::LocalInstalls()[2].Key + "\\" + id_;
  EXPECT_EQ(reg::Get(reg_key, "version").value_or(platform::RegValue{}).text, "1.0.0");
  EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
}

TEST_F(PageFilterE2E, RestoreExtensionsRemovesTheOwnDeployment) {
  ASSERT_TRUE(extguard::Deploy(id_, package_, "1.0.0", "http://127.0.0.1:18713/update.xml"));
  auto restored = testing::RunProgram({program_, "-config", settings_, "-db", dir_ + "/brisel.db",
                                       "-restore-extensions"},
                                      machine_.Root());
  ASSERT_EQ(restored.Code, 0) << restored.Err;
  EXPECT_TRUE(restored.Out.starts_with("Removed 10 extension policy entr(ies).\n")) << restored.Out;
  EXPECT_EQ(Forcelist(kChromeList), "");
  EXPECT_FALSE(reg::Exists(extguard::LocalInstalls()[0].Key + "\\" + id_));
}

}  // namespace
}  // namespace brisel::svc
