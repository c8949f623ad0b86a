// The web filter's start pieces on their own: the options from the
// settings, the cached rule files, the refusal of an exposed or unchecked
// key, and the new-site ages with -site-age against a local registry.
#include "cmd/brisel-svc/parts/webfilter.h"

#include <gtest/gtest.h>

#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/engine/engine_testing.h"
#include "cmd/brisel-svc/engine/siteages.h"
#include "cmd/brisel-svc/parts/webfilter_testing.h"
#include "cmd/brisel-svc/flags.h"
#include "internal/base/file.h"
#include "internal/dnstest/https_server.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"
#include "internal/webproxy/route.h"
#include "internal/webproxy/route_testing.h"
#include "internal/webproxy/ca.h"
#include "internal/webproxy/trust.h"

namespace brisel::svc {
namespace {

TEST(WebFilterStart, OptionsFollowTheSettings) {
  struct Case {
    std::string name;
    config::WebFilter w;
    size_t exceptions;
  };
  config::WebFilter youtube;
  youtube.FilterYouTube = true;
  youtube.Addr = "127.0.0.1:9999";
  youtube.BlockQUIC = true;
  const Case cases[] = {
      {"built-in exceptions", {}, 24},
      {"YouTube filtered: its hosts are opened", youtube, 18},
  };
  bool paused = true;
  WebHooks hooks;
  hooks.Paused = [&] { return paused; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    webproxy::Options o = webFilterOptions(c.w, "/data", hooks);
    ASSERT_TRUE(o.Exceptions);
    EXPECT_EQ(o.Exceptions->size(), c.exceptions);
    for (const std::string& h : *o.Exceptions) {
      EXPECT_EQ(c.w.FilterYouTube && h == "*.youtube.com", false) << h;
    }
    EXPECT_EQ(o.YouTube, c.w.FilterYouTube);
    EXPECT_EQ(o.Addr, c.w.Addr);
    EXPECT_EQ(o.DismissPath, "/data/page-warnings.json");
    EXPECT_TRUE(o.Route) << "the engine's filter always routes";
    EXPECT_EQ(o.RoutePath, "/data/web-filter-route.json");
    EXPECT_EQ(o.QUIC, c.w.BlockQUIC);
    ASSERT_TRUE(o.Browsers);
    EXPECT_TRUE(o.Browsers->contains("chrome.exe"));
    EXPECT_TRUE(o.Browsers->contains("firefox.exe"));
    ASSERT_TRUE(o.Paused);
    EXPECT_TRUE(o.Paused());
  }
}

TEST(WebFilterStart, RuleFilesAreTheCachedListsInOrder) {
  platform::ScopedMachine m;
  RunOpts o = DefaultOptions();
  o.cacheDir = m.Root() + "/lists";
  SeedWebLists(o.cacheDir, "easyprivacy");
  auto files = ruleFiles(o);
  ASSERT_TRUE(files) << files.error().Message();
  ASSERT_EQ(*files, std::vector<std::string>{o.cacheDir + "/easyprivacy.rules"});
  EXPECT_TRUE(hasCosmeticRules(*files));
  auto rules = loadWebRules(*files);
  ASSERT_TRUE(rules) << rules.error().Message();
  EXPECT_EQ(statsText((*rules)->Stats()), "{Network:1 Cosmetic:0 Skipped:0 Cancelled:0}");

  struct Case {
    std::string name;
    std::vector<std::string> paths;
    bool want;
  };
  const Case cases[] = {
      {"none", {}, false},
      {"another list", {"/c/custom.rules"}, false},
      {"a name that only ends like one", {"/c/my-easylist.rules"}, false},
      {"EasyList", {"/c/x.rules", "/c/easylist.rules"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hasCosmeticRules(c.paths), c.want);
  }
  EXPECT_NE(errNoElementHiding().Message().find("check that https://"), std::string::npos);
}

// Regression: a key whose access list could not be checked was trusted.
TEST(WebFilterStart, AnExposedOrUncheckedKeyIsNeverTrusted) {
  platform::ScopedMachine m;
  const std::string folder = m.Root() + "/wf";
  struct Case {
    std::string name;
    Result<bool> readable;
    std::string err;  // empty: accepted
  };
  const Case cases[] = {
      {"private", false, ""},
      {"readable by users", true,
       "ordinary accounts can read the web filter's private key in " + folder + ", so it is not being trusted"},
      {"the check failed", Fail(Error("reading the key's permissions: access denied")),
       "the access list of the web filter's private key in " + folder +
           " could not be checked, so it is not being trusted: reading the key's permissions: access denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(webproxy::LoadOrCreate(folder));
    Status st = refuseExposedKey(folder, c.readable);
    EXPECT_EQ(st ? "" : st.error().Message(), c.err);
    EXPECT_EQ(FileExists(webproxy::Paths(folder).Key), c.err.empty());
    EXPECT_EQ(FileExists(webproxy::Paths(folder).Cert), c.err.empty());
  }
}

// Regression: the engine's filter routed every account before it listened
// and put them back only after it had closed, so at both ends every
// account pointed at a dead proxy. The order is read from the engine's own
// start and stop: the listener's opening and closing are marked in the
// same log as the routing and its undoing.
TEST(WebFilterStart, RoutesOnlyWhileItListens) {
  platform::ScopedMachine m;
  ASSERT_TRUE(platform::script::RunAsLocalSystem(true));
  const webproxy::testing::Person person = webproxy::testing::AddPerson(1);
  webproxy::testing::Put(person.sid, "ProxyServer", platform::RegValue::Sz("mine:1"));
  const std::string dir = m.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  SeedWebLists(dir + "/lists");
  const RunOpts o = testing::InProcessOptions(dir, dir + "/settings.json");
  config::Config c = config::Default();
  c.WebFilter.Enabled = true;
  c.WebFilter.Addr = fmt::format("127.0.0.1:{}", dnstest::FreePort());
  c.WebFilter.BlockQUIC = true;
  auto routed = [&] {
    auto blob = webproxy::testing::Blob(person.sid);
    return blob && webproxy::BlobRoutesThrough(*blob, c.WebFilter.Addr);
  };

  auto sink = std::make_shared<log::MemorySink>();
  log::SetSink(sink);
  ProxySeam seam;
  ProxyRunner inner = seam.Runner();
  ProxyRunner run = [&inner](const Context& ctx, webproxy::Options opts) {
    opts.Internal.Listening = [](const std::string&) { log::Info("marker: listening"); };
    opts.Internal.Closing = [] { log::Info("marker: closing"); };
    return inner(ctx, std::move(opts));
  };
  auto started = startWebFilter(Context::Background(), WebHooks{}, c, o, run);
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_TRUE(testsupport::Eventually(routed));
  started->Stop();
  log::SetSink(nullptr);
  EXPECT_FALSE(routed());

  const std::pair<std::string_view, std::string> steps[] = {
      {"marker: listening", "listen"},
      {"these accounts' proxy settings now point at the web filter", "route"},
      {"the machine's proxy settings have been put back", "unroute"},
      {"marker: closing", "close"},
  };
  std::vector<std::string> order;
  std::string listening;
  for (const std::string& line : sink->Lines()) {
    for (const auto& [text, step] : steps) {
      if (line.find(text) != std::string::npos) order.push_back(step);
    }
    if (line.find("msg=\"web filter listening\"") != std::string::npos) listening = line;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"listen", "route", "unroute", "close"}))
      << JoinStrings(sink->Lines(), "\n");
  EXPECT_NE(listening.find("routing=true quic_blocked=true"), std::string::npos) << listening;
}

// An address that is not loopback is refused before an authority is made,
// trusted or anything routed.
TEST(WebFilterStart, ANonLoopbackAddressChangesNothing) {
  platform::ScopedMachine m;
  ASSERT_TRUE(platform::script::RunAsLocalSystem(true));
  const std::string dir = m.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  SeedWebLists(dir + "/lists");
  config::Config c = config::Default();
  c.WebFilter.Enabled = true;
  c.WebFilter.Addr = "0.0.0.0:7854";
  auto started = startWebFilter(Context::Background(), WebHooks{}, c,
                                testing::InProcessOptions(dir, dir + "/settings.json"));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(), "the web filter must listen on a loopback address, not \"0.0.0.0:7854\"");
  EXPECT_FALSE(FileExists(webproxy::Paths(dir).Cert));
  EXPECT_FALSE(webproxy::Trusted().value_or(true));
}

constexpr char kBootPath[] = "/bootstrap/dns.json";

class SiteAges : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << "openssl could not make a test certificate";
    server_.Route(kBootPath, 200,
                  fmt::format(R"({{"version":"1.0","services":[[["test","com"],["{}/rdap/"]]]}})", server_.Base()));
    registered("young.com", now_ - Hour * (24 * 29));
    registered("older.com", now_ - Hour * (24 * 31));
    registered("week.com", now_ - Hour * (24 * 7));
    server_.Route("/rdap/domain/unknown.com", 404, "{}");
    auto client = std::make_shared<domainage::HttpClient>(
        domainage::HttpOptions{Second * 15, dnstest::Certs().ca_file});
    checker_ = std::make_shared<domainage::Checker>("", client, server_.Base() + kBootPath, [this] { return now_; });
  }
  void registered(const std::string& domain, Time at) {
    server_.Route("/rdap/domain/" + domain, 200,
                  fmt::format(R"({{"events":[{{"eventAction":"registration","eventDate":"{}"}}]}})", at.RFC3339()));
  }

  platform::ScopedMachine machine_;
  dnstest::HTTPSServer server_;
  Time now_ = Time::UTC(2026, 12, 14, 12);
  std::shared_ptr<domainage::Checker> checker_;
};

TEST_F(SiteAges, YoungIsStrictlyWithinTheWindow) {
  struct Case {
    std::string name;
    int64_t days;  // new_site_days
    std::string host;
    bool young;
  };
  const Case cases[] = {
      {"29 days, default window", 0, "www.young.com", true},
      {"31 days, default window", 0, "older.com", false},
      {"exactly 7 days is not young", 7, "week.com", false},
      {"7 days in an 8-day window", 8, "week.com", true},
      {"no published date", 0, "unknown.com", false},
      {"an address", 0, "192.0.2.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::FakeSite p;
    p.WarnNewSites = true;
    p.NewSiteDays = c.days;
    YoungSites y(checker_, p.NewSiteAge(), [this] { return now_; });
    EXPECT_EQ(y.Young(Context::Background(), c.host).Young, c.young);
  }
}

TEST_F(SiteAges, TheCommandPrintsItsTable) {
  RunOpts o = DefaultOptions();
  o.siteAge = " older.com ,,192.0.2.1, www.young.com,unknown.com";
  std::string out;
  ASSERT_TRUE(runSiteAge(Context::Background(), o, *checker_, &out, [this] { return now_; }));
  EXPECT_EQ(out,
            "SITE           DOMAIN       REGISTERED     DAYS OLD\n"
            "older.com      older.com    2026-11-13     31\n"
            "192.0.2.1      -            -              -\n"
            "www.young.com  young.com    2026-11-15     29\n"
            "unknown.com    unknown.com  not published  -\n");
}

TEST(NewSites, TheWarningSwitchesTheWrapperAndKeepsTheChecker) {
  platform::ScopedMachine m;
  RunOpts o = DefaultOptions();
  o.dbPath = m.Root() + "/data/brisel.db";
  Engine e(o);
  config::Config c = config::Default();
  e.newSites().Set(c);
  EXPECT_EQ(e.newSites().Current(), nullptr);
  c.FakeSite.WarnNewSites = true;
  c.FakeSite.NewSiteDays = 7;
  e.newSites().Set(c);
  auto on = std::dynamic_pointer_cast<const YoungSites>(e.newSites().Current());
  ASSERT_TRUE(on);
  EXPECT_EQ(on->within(), Hour * (24 * 7));
  c.FakeSite.WarnNewSites = false;
  e.newSites().Set(c);
  EXPECT_EQ(e.newSites().Current(), nullptr);
  EXPECT_EQ(on->within(), Hour * (24 * 7)) << "a wrapper already handed out stays usable";
}

}  // namespace
}  // namespace brisel::svc
