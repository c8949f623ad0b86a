// The built engine's resolver at the edges of what it is given: a cache
// size past what any machine has, a query without a question, and the
// transport its listening line names for a plain custom upstream. The
// upstream is a small server that answers cookies as a real one does;
// dig is the client.
#include <csignal>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/text.h"
#include "internal/dnstest/cookie_server.h"
#include "internal/dnstest/unbound.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using dnstest::DigStatus;
using testing::Background;
using testing::RunSvc;

class ResolverEdgesE2E : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    if (dnstest::RunCommand({"sh", "-c", "command -v dig"}).empty()) GTEST_SKIP() << "dig is not installed";
    settings_ = dir_ + "/settings.json";
    port_ = dnstest::FreePort();
  }
  // Saves the settings through the engine's own flags, as a person would.
  void Save(std::vector<std::string> extra) {
    const std::string up = "127.0.0.1:" + std::to_string(upstream_.Port());
    std::vector<std::string> args = {"-config", settings_, "-save-config", "-port", std::to_string(port_),
                                     "-upstream", up, "-bootstrap", up, "-groups", ""};
    args.insert(args.end(), extra.begin(), extra.end());
    auto saved = RunSvc(args, dir_);
    ASSERT_EQ(saved.Code, 0) << saved.Err;
  }
  std::vector<std::string> runFlags() const {
    return {"-config", settings_, "-db", dir_ + "/brisel.db", "-cache-dir", dir_ + "/cache"};
  }
  std::string Dig(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"dig", "@127.0.0.1", "-p", std::to_string(port_), "+tries=1", "+time=2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return dnstest::RunCommand(args);
  }

  dnstest::CookieServer upstream_;
  std::string settings_;
  uint16_t port_ = 0;
};

// A cache size far past the machine once aborted the engine at every start
// (std::bad_alloc). Now the engine starts and answers, twice over, and
// says it holds the size to what the cache can use.
TEST_F(ResolverEdgesE2E, ACacheSizePastTheMachineStartsAndAnswers) {
  for (const std::string size : {"1000000000000000", "9223372036854775807"}) {
    SCOPED_TRACE(size);
    Save({"-cache-size", size});
    for (int run = 0; run < 2; run++) {
      Background engine(runFlags(), dir_, dir_ + "/engine.log");
      ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
      EXPECT_EQ(DigStatus(port_, "example.com"), "NOERROR") << engine.Log();
      EXPECT_NE(engine.Log().find("listener.cache_size_bytes is more than the answer cache can use"),
                std::string::npos)
          << engine.Log();
      EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
    }
  }
}

// A query without a question, such as dig's cookie-only query, goes to the
// upstream as it is and its answer comes back (it was answered FORMERR by
// the engine itself). The listening line names the transport of the plain
// address in use, not the provider's DNS-over-HTTPS.
TEST_F(ResolverEdgesE2E, ACookieOnlyQueryIsForwardedAndThePlainTransportNamed) {
  Save({});
  Background engine(runFlags(), dir_, dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  const std::string out = Dig({"+header-only", "+cookie"});
  EXPECT_NE(out.find("status: NOERROR"), std::string::npos) << out << engine.Log();
  EXPECT_NE(out.find("QUERY: 0, ANSWER: 0"), std::string::npos) << out;
  // The server cookie comes back to dig, after its own.
  std::string server;
  for (uint8_t b : dnstest::CookieServer::kServerCookie) server += fmt::format("{:02x}", b);
  EXPECT_NE(out.find(server), std::string::npos) << out;
  EXPECT_FALSE(upstream_.LastBare().empty()) << "the query reached the upstream";
  const std::string log = engine.Log();
  const size_t line = log.find("msg=\"resolver listening\"");
  ASSERT_NE(line, std::string::npos) << log;
  const std::string listening = log.substr(line, log.find('\n', line) - line);
  EXPECT_NE(listening.find("transport=plain"), std::string::npos) << listening;
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

}  // namespace
}  // namespace brisel::svc
