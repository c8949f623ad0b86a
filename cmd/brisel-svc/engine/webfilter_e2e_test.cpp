// The web filter in a running engine, in this process on a simulated
// machine with one signed-in person, its lists seeded in the cache (there is
// no network here) and a local HTTPS origin: switching web_filter.enabled on
// in the settings file creates and trusts the authority, routes the person
// and starts the proxy, which curl reaches; a proxy made to fail is
// restarted by the supervisor; switching it off puts the routing and the
// trust back and deletes the authority. The proxy runs through the engine's
// seam only to reach the test origin (its names, its authority, any port,
// curl counted as a browser) and to be made to fail.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/engine/engine_testing.h"
#include "cmd/brisel-svc/parts/webfilter_testing.h"
#include "cmd/brisel-svc/flags.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"
#include "internal/webproxy/ca.h"
#include "internal/webproxy/origin_testing.h"
#include "internal/webproxy/route.h"
#include "internal/webproxy/route_testing.h"
#include "internal/webproxy/trust.h"

namespace brisel::svc {
namespace {

using testsupport::Eventually;
using webproxy::testing::AddPerson;
using webproxy::testing::Blob;

std::string SinkText(const log::MemorySink& sink) { return JoinStrings(sink.Lines(), "\n") + "\n"; }

int Count(const std::string& text, std::string_view part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

class WebFilterEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::script::RunAsLocalSystem(true));
    person_ = AddPerson(1);
    webproxy::testing::Put(person_.sid, "ProxyServer", platform::RegValue::Sz("mine:1"));
    dir_ = machine_.Root() + "/ProgramData/Brisel";
    settings_ = dir_ + "/settings.json";
    ASSERT_TRUE(MakeDirs(dir_));
    SeedWebLists(dir_ + "/lists");
    port_ = dnstest::FreePort();
    addr_ = fmt::format("127.0.0.1:{}", port_);
    config::Config c = config::Default();
    c.Filtering.Groups = config::NullableList<std::string>::Empty();
    c.Listener.Address = "127.0.0.1";
    c.Listener.Port = dnstest::FreePort();
    c.Upstream.Custom = "127.0.0.1:9";
    c.Upstream.Bootstrap = {"127.0.0.1:9"};
    c.WebFilter.Addr = addr_;
    ASSERT_TRUE(config::Save(settings_, c));
  }
  void TearDown() override { log::SetSink(nullptr); }

  std::unique_ptr<Engine> start() {
    sink_ = std::make_shared<log::MemorySink>();
    log::SetSink(sink_);
    auto e = std::make_unique<Engine>(testing::InProcessOptions(dir_, settings_));
    e->webFilter().SetProxyRunner(seam_.Runner());
    e->webFilter().SetEvery(Millisecond * 200, Second * 2);
    ctx_ = Context::WithCancel(Context::Background());
    if (Status st = e->Start(ctx_); !st) {
      ADD_FAILURE() << st.error().Message();
      return nullptr;
    }
    return e;
  }
  void stop(Engine& e) {
    ctx_.Cancel();
    EXPECT_TRUE(e.Stop(Context::WithTimeout(Context::Background(), Second * 20)));
  }
  void edit(const std::function<void(config::Config&)>& change) {
    config::Config c;
    ASSERT_TRUE(config::Load(settings_, &c));
    change(c);
    ASSERT_TRUE(config::Save(settings_, c));
  }
  bool routed() const {
    auto blob = Blob(person_.sid);
    return blob && webproxy::BlobRoutesThrough(*blob, addr_);
  }
  static bool trusted() { return webproxy::Trusted().value_or(false); }
  // The filter's authority and the test origin's, for curl.
  std::string bundle() const {
    const std::string path = machine_.Root() + "/bundle.pem";
    EXPECT_TRUE(WriteFileAtomic(path, ReadFile(webproxy::Paths(dir_).Cert).value_or("") + seam_.OriginCA()));
    return path;
  }

  platform::ScopedMachine machine_;
  webproxy::testing::Person person_;
  ProxySeam seam_;
  std::string dir_, settings_, addr_;
  uint16_t port_ = 0;
  std::shared_ptr<log::MemorySink> sink_;
  Context ctx_ = Context::Background();
};

TEST_F(WebFilterEngine, TurnedOnFiltersIsRestartedAndTurnedOffPutsEverythingBack) {
  auto e = start();
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->webFilter().Running());
  EXPECT_FALSE(trusted());

  edit([](config::Config& c) { c.WebFilter.Enabled = true; });
  ASSERT_TRUE(Eventually([&] { return e->webFilter().Running() && routed(); })) << SinkText(*sink_);
  ASSERT_TRUE(Eventually([&] { return Count(SinkText(*sink_), "msg=\"web filter listening\"") == 1; }));
  EXPECT_TRUE(trusted());
  EXPECT_TRUE(webproxy::FirefoxTrusts().value_or(false));
  EXPECT_TRUE(FileExists(JoinPath(dir_, "web-filter-route.json")));
  std::string log = SinkText(*sink_);
  EXPECT_NE(log.find("msg=\"a certificate authority has been generated for the web filter\""), std::string::npos);
  EXPECT_NE(log.find("msg=\"web filter rules loaded\" stats=\"{Network:"), std::string::npos) << log;

  const std::string cacert = bundle();
  CurlOut page = CurlThrough(addr_, seam_.URL("site.test", "/"), cacert);
  EXPECT_EQ(page.status, 0) << page.out;
  EXPECT_NE(page.out.find("issuer: CN=Brisel Web Filter"), std::string::npos) << page.out;
  CurlOut blocked = CurlThrough(addr_, seam_.URL("site.test", "/blocked-page.html"), cacert,
                                {"-H", "Sec-Fetch-Dest: document"});
  EXPECT_NE(blocked.out.find("Brisel blocked this page"), std::string::npos) << blocked.out;
  CurlOut host = CurlThrough(addr_, seam_.URL("ads.test", "/"), cacert);
  EXPECT_NE(host.out.find("CONNECT tunnel failed, response 403"), std::string::npos) << host.out;

  // The proxy dies: its trust is withdrawn at once, and the supervisor
  // starts it again.
  seam_.Crash();
  ASSERT_TRUE(Eventually([&] { return Count(SinkText(*sink_), "msg=\"web filter listening\"") == 2; }))
      << SinkText(*sink_);
  ASSERT_TRUE(Eventually([&] { return e->webFilter().Running(); }));
  log = SinkText(*sink_);
  EXPECT_NE(log.find("msg=\"the web filter stopped; its certificate is being untrusted"), std::string::npos) << log;
  EXPECT_TRUE(trusted());
  EXPECT_EQ(CurlThrough(addr_, seam_.URL("site.test", "/"), cacert).status, 0);

  edit([](config::Config& c) { c.WebFilter.Enabled = false; });
  ASSERT_TRUE(Eventually([&] {
    return SinkText(*sink_).find("msg=\"the web filter is off; its certificate authority has been deleted\"") !=
           std::string::npos;
  })) << SinkText(*sink_);
  EXPECT_FALSE(e->webFilter().Running());
  EXPECT_FALSE(trusted());
  EXPECT_FALSE(webproxy::FirefoxTrusts().value_or(true));
  EXPECT_FALSE(routed());
  auto server = webproxy::testing::Get(person_.sid, "ProxyServer");
  EXPECT_EQ(server ? server->text : "", "mine:1") << "the person's own proxy is put back";
  EXPECT_FALSE(FileExists(webproxy::Paths(dir_).Cert));
  EXPECT_FALSE(FileExists(webproxy::Paths(dir_).Key));
  EXPECT_FALSE(FileExists(JoinPath(dir_, "web-filter-route.json")));
  stop(*e);
}

// A standard account that owns its profile folder replaces and holds the
// lock file beside its hive while signed out; the engine's stop (what
// "-service stop" runs) stays bounded and puts every other account's own
// proxy back, signed in or out.
TEST_F(WebFilterEngine, AStopPutsBackEveryOtherAccountPastAHeldHiveLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a standard user beside the service";
  using webproxy::testing::Person;
  const Person in = AddPerson(2), out = AddPerson(3);
  webproxy::testing::Put(in.sid, "ProxyServer", platform::RegValue::Sz("mine:2"));
  webproxy::testing::Put(out.sid, "ProxyServer", platform::RegValue::Sz("mine:3"));
  edit([](config::Config& c) { c.WebFilter.Enabled = true; });
  auto e = start();
  ASSERT_TRUE(e);
  auto routes = [&](const Person& p) {
    auto blob = Blob(p.sid);
    return blob && webproxy::BlobRoutesThrough(*blob, addr_);
  };
  ASSERT_TRUE(Eventually([&] { return e->webFilter().Running() && routed() && routes(in) && routes(out); }))
      << SinkText(*sink_);
  webproxy::testing::SignOut(person_);
  webproxy::testing::SignOut(out);

  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chmod(platform::SimRoot().c_str(), 0755), 0);
  ASSERT_EQ(chown(DirName(person_.hive).c_str(), kNobody, kNobody), 0);
  const pid_t holder = webproxy::testing::HoldLocks({person_.hive + ".lock"}, kNobody, true);
  ASSERT_GT(holder, 0);
  auto stopping = std::async(std::launch::async, [&] { stop(*e); });
  const bool bounded = stopping.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  webproxy::testing::ReleaseLocks(holder);
  stopping.get();
  ASSERT_TRUE(bounded) << "the stop waited on a lock another account holds";
  auto server = webproxy::testing::Get(in.sid, "ProxyServer");
  EXPECT_EQ(server ? server->text : "", "mine:2") << SinkText(*sink_);
  webproxy::testing::SignIn(out);
  server = webproxy::testing::Get(out.sid, "ProxyServer");
  EXPECT_EQ(server ? server->text : "", "mine:3") << SinkText(*sink_);
}

// A stop that hangs holds the web-filter lock for up to 10 s; a settings
// change elsewhere is applied meanwhile, because the change road only wakes
// the supervisor instead of waiting on that lock under the apply lock.
TEST_F(WebFilterEngine, AHangingStopDoesNotHoldOtherChanges) {
  edit([](config::Config& c) { c.WebFilter.Enabled = true; });
  auto e = start();
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->webFilter().Running()) << SinkText(*sink_);
  seam_.HangOnStop(true);
  edit([](config::Config& c) { c.WebFilter.Enabled = false; });
  ASSERT_TRUE(seam_.WaitHanging()) << SinkText(*sink_);
  edit([](config::Config& c) { c.Filtering.Block = {"later.test"}; });
  const bool applied = Eventually([&] { return e->Config().Filtering.Block.size() == 1; }, 9);
  const std::string log = SinkText(*sink_);
  seam_.HangOnStop(false);
  EXPECT_TRUE(applied) << log;
  EXPECT_EQ(log.find("the web filter did not finish stopping"), std::string::npos)
      << "the other change waited for the stop: " << log;
  ASSERT_TRUE(Eventually([&] { return !trusted(); })) << SinkText(*sink_);
  stop(*e);
}


// A start that keeps failing the same way is logged once and retried on
// the supervisor's spacing; the first success names the earlier failure.
TEST_F(WebFilterEngine, ARepeatedStartFailureIsLoggedOnce) {
  const webproxy::AuthorityPaths files = webproxy::Paths(dir_);
  ASSERT_TRUE(WriteFileAtomic(files.Cert, "not a certificate\n"));
  ASSERT_TRUE(WriteFileAtomic(files.Key, "not a key\n"));
  edit([](config::Config& c) { c.WebFilter.Enabled = true; });
  auto e = start();
  ASSERT_TRUE(e);
  constexpr char kFailed[] = "msg=\"the web filter is switched on but could not be started";
  ASSERT_TRUE(Eventually([&] { return Count(SinkText(*sink_), "msg=\"web filter rules loaded\"") >= 3; }))
      << SinkText(*sink_);
  std::string log = SinkText(*sink_);
  EXPECT_EQ(Count(log, kFailed), 1) << log;
  EXPECT_NE(log.find("err=\"preparing the filter's certificate: "), std::string::npos) << log;
  EXPECT_FALSE(e->webFilter().Running());

  ASSERT_TRUE(webproxy::RemoveFiles(dir_));
  ASSERT_TRUE(Eventually([&] { return e->webFilter().Running(); })) << SinkText(*sink_);
  log = SinkText(*sink_);
  EXPECT_EQ(Count(log, kFailed), 1) << log;
  EXPECT_NE(log.find("msg=\"the web filter has started after failing to\" before=\"preparing the filter's "
                     "certificate: "),
            std::string::npos)
      << log;
  stop(*e);
  EXPECT_FALSE(trusted()) << "the engine's stop withdraws the trust";
}

// Routing left behind by a run that died with its process is put back on
// the supervisor's next tick while the filter is off.
TEST_F(WebFilterEngine, LeftOverRoutingIsPutBackWhileOff) {
  auto e = start();
  ASSERT_TRUE(e);
  webproxy::RoutePass pass = webproxy::RouteMore(addr_, webproxy::RouteSnapshot{});
  ASSERT_FALSE(pass.Err) << pass.Err->Message();
  ASSERT_TRUE(webproxy::SaveRoute(JoinPath(dir_, "web-filter-route.json"), pass.Snapshot));
  ASSERT_TRUE(routed());
  auto own = [&] {
    auto server = webproxy::testing::Get(person_.sid, "ProxyServer");
    return server && server->text == "mine:1";
  };
  ASSERT_TRUE(Eventually([&] { return !routed() && own(); })) << SinkText(*sink_);
  ASSERT_TRUE(Eventually([&] {
    return SinkText(*sink_).find("level=WARN msg=\"an earlier web filter run left this machine routed at it; ") !=
           std::string::npos;
  })) << SinkText(*sink_);
  EXPECT_FALSE(FileExists(JoinPath(dir_, "web-filter-route.json")));
  stop(*e);
}

}  // namespace
}  // namespace brisel::svc
