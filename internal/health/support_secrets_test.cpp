// The support report and the engine's log copy no password, token or other
// credential, whatever key it hides under: a custom upstream's address with
// its user, password and token, held back by the unblock delay and then
// applied by the real engine (so its log records the change's reasons and
// the health checks show the address); a private list on a host of the
// home network whose path holds a password and a signature, which the
// engine fails to fetch (so curl's error names the host); and the
// window's log with a credential under every key people and programs use.
// The hosts file's entries, which the report lists on purpose, stay.
#include <csignal>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/config/pending.h"
#include "internal/config/weaken.h"
#include "internal/dnstest/unbound.h"
#include "internal/health/checks.h"
#include "internal/health/support.h"
#include "internal/netcfg/testmachine.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/uiapi/fixture.h"

namespace brisel::health {
namespace {

// Two servers: the second's password holds a quote, which may stand in an
// address as it is.
constexpr char kUpstream[] =
    "https://ana:Pass%4099@doh.example/dns-query?access_token=TOKzq1 tls://bo:it'sZq8@dot.example:853";
constexpr char kList[] = "https://lists.zqxlists.lan/u/Passwort=Geheim7/sig=SIGzq2/list.txt";
// A list whose password's separator is written percent-encoded.
constexpr char kEncodedList[] = "https://lists.zqxlists.lan/u/Passwort%3DGeheim9/list.txt";

struct Planted {
  const char* where;
  std::string secret;  // what must not be found
};

// Where a credential enters, and the text that must not be found.
const Planted kEngine[] = {
    {"the upstream's password", "Pass%4099"},
    {"the upstream's token", "TOKzq1"},
    {"the list's password in its path", "Geheim7"},
    {"the list's signature in its path", "SIGzq2"},
    {"the second upstream's password with a quote", "sZq8"},
    {"the list's password after an encoded separator", "Geheim9"},
};

// The window's log, written as an older version or another program could
// have left it: one line a key, with the value that must not be found.
struct Line {
  const char* where;
  std::string text, value;
};
const Line kWindowLog[] = {
    {"sig=", "sig=zqS1", "zqS1"},
    {"auth=", "auth=zqA1", "zqA1"},
    {"key=", "key=zqK1", "zqK1"},
    {"pass=", "pass=zqP1", "zqP1"},
    {"pin=", "pin=4711", "4711"},
    {"sessionid=", "sessionid=zqS2", "zqS2"},
    {"sid=", "sid=zqS3", "zqS3"},
    {"Passwort:", "Passwort: zqP2", "zqP2"},
    {"access_token in a query", "https://x.example/a?access_token=zqT1", "zqT1"},
    {"a user and password in an address", "ftp://ana:zqP3@files.example/a", "zqP3"},
    {"curl's error naming a private host", "Could not resolve host: lists.zqxlists.lan", "zqxlists"},
};

class SupportSecrets : public uiapi::ApiTest {};

TEST_F(SupportSecrets, NoCredentialReachesTheReportOrTheEnginesLog) {
  testsupport::TempDir dir;
  netcfg::testing::TinyDNS upstream(0);
  const uint16_t port = dnstest::FreePort();
  config::Config c;
  ASSERT_TRUE(svc::testing::SaveEngineSettings(machine_.Root(), settings_, port,
                                               "127.0.0.1:" + std::to_string(upstream.Port()), &c));
  c.Filtering.CustomLists = {{kList, "domains", ""}, {kEncodedList, "domains", ""}};
  c.Protection.UnblockDelay = Minute * 2;
  Store(c);
  // The custom upstream, held back by the delay and due now.
  config::Config target = c;
  target.Upstream.Custom = kUpstream;
  config::PendingChange p;
  p.RequestedAt = Time::Now() - Minute * 3;
  p.ApplyAfter = Time::Now() - Second;
  p.Reasons = config::Weakens(c, target, Time::Now());
  ASSERT_FALSE(p.Reasons.empty());
  p.Settings = target;
  p.Base = c;
  ASSERT_TRUE(config::SavePending(config::PendingPath(settings_), p));
  auto cache = listCacheDir();
  ASSERT_TRUE(cache) << cache.error().Message();
  {
    svc::testing::Background engine(
        {"-config", settings_, "-db", Api().DatabasePath(), "-cache-dir", *cache, "-verbose"}, machine_.Root(),
        dir.Dir() + "/engine.log");
    ASSERT_TRUE(engine.WaitForLog("unblock delay elapsed", 900)) << engine.Log();
    // Both lists tried and failed, each naming the host.
    ASSERT_TRUE(testsupport::Eventually([&] {
      const std::string log = engine.Log();
      const size_t first = log.find("msg=\"list unavailable\"");
      return first != std::string::npos && log.find("msg=\"list unavailable\"", first + 1) != std::string::npos;
    }))
        << engine.Log();
    EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
    const std::string log = engine.Log();
    for (const Planted& s : kEngine) EXPECT_EQ(log.find(s.secret), std::string::npos) << s.where << " in the engine's log:\n" << log;
    ASSERT_TRUE(WriteFileAtomic(JoinPath(DirName(settings_), "brisel.log"), log));
  }
  ASSERT_EQ(Stored().Upstream.Custom, kUpstream) << "the held change was applied";
  std::string windowLog;
  for (const Line& l : kWindowLog) windowLog += "time=t level=WARN msg=x err=\"" + l.text + "\"\n";
  ASSERT_TRUE(WriteFileAtomic(JoinPath(dir.Dir(), "brisel-ui.log"), windowLog));

  const std::string text =
      supportReport(Api(), Context::Background(), {.Version = "1", .UserDataDir = dir.Dir()}, Time::Now());
  for (const Planted& s : kEngine) EXPECT_EQ(text.find(s.secret), std::string::npos) << s.where << ":\n" << text;
  for (const Line& l : kWindowLog) EXPECT_EQ(text.find(l.value), std::string::npos) << l.where << ":\n" << text;
  EXPECT_EQ(text.find("zqxlists"), std::string::npos) << "the private list's host:\n" << text;
  EXPECT_NE(text.find("] Encrypted DNS: "), std::string::npos) << text;
}

// The host names a finding lists on purpose stay in its line; any other
// name, address or credential in the same line goes.
TEST(ReportLine, KeepsTheNamesAFindingLists) {
  std::string out;
  const std::vector<std::string> hosts = {"ads.example.com"};
  reportLine(&out,
             "  [gap] The hosts file: these names are pointed at real addresses: ads.example.com -> 10.0.0.9 "
             "(Could not resolve host: lists.home.lan; pin=4711)",
             hosts);
  EXPECT_EQ(out,
            "  [gap] The hosts file: these names are pointed at real addresses: ads.example.com -> 10.0.0.9 "
            "(Could not resolve host: (removed); pin=(removed))\r\n");
}

}  // namespace
}  // namespace brisel::health
