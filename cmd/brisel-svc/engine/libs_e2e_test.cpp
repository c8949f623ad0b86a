// Which shared libraries the engine maps while it serves plain DNS: the
// HTTP and archive libraries (and what they bring: GnuTLS, Kerberos, LDAP,
// libxml2) are opened only by the features that fetch or unpack, so an
// engine forwarding to a plain upstream never maps them.
#include <gtest/gtest.h>

#include <fstream>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/dnstest/unbound.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testing::Background;
using testing::RunSvc;

class ServingLibsE2E : public testsupport::TempDirTest {};

TEST_F(ServingLibsE2E, PlainDNSMapsNoHTTPOrArchiveLibrary) {
  if (dnstest::RunCommand({"sh", "-c", "command -v dig"}).empty()) GTEST_SKIP() << "dig is not installed";
  auto u = dnstest::Unbound::Start({{"allowed.test. 300 IN A 192.0.2.10", "example.com. 300 IN A 192.0.2.1"}, {}});
  ASSERT_TRUE(u) << u.error().Message();
  const std::string up = "127.0.0.1:" + std::to_string((*u)->Port());
  const uint16_t port = dnstest::FreePort();
  const std::string settings = dir_ + "/settings.json";
  std::ofstream(dir_ + "/list.txt") << "0.0.0.0 blocked.test\n";
  auto saved = RunSvc({"-config", settings, "-save-config", "-port", std::to_string(port), "-upstream", up,
                       "-bootstrap", up, "-list-file", dir_ + "/list.txt", "-groups", ""},
                      dir_);
  ASSERT_EQ(saved.Code, 0) << saved.Err;
  Background engine({"-config", settings, "-db", dir_ + "/brisel.db", "-cache-dir", dir_ + "/cache"}, dir_,
                    dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  EXPECT_EQ(dnstest::DigStatus(port, "blocked.test"), "NXDOMAIN");
  EXPECT_EQ(TrimSpace(dnstest::RunCommand({"dig", "@127.0.0.1", "-p", std::to_string(port), "allowed.test",
                                           "+tries=1", "+time=2", "+short"})),
            "192.0.2.10");

  auto maps = ReadFile("/proc/" + std::to_string(engine.Pid()) + "/maps");
  ASSERT_TRUE(maps) << maps.error().Message();
  for (const char* lib : {"libcurl.so", "libarchive.so", "libgnutls.so", "libkrb5.so", "libldap", "libxml2.so"}) {
    EXPECT_EQ(maps->find(lib), std::string::npos) << lib << " is mapped:\n" << *maps;
  }
}

}  // namespace
}  // namespace brisel::svc
