// The "Browsers" findings on a simulated machine: policy rows written by
// the engine's -doh-lockdown and then partly deleted, extension policy
// applied by the extension manager, browser launch blocks written by the
// engine's -lock-browsers, and the web content filter with a real TCP
// listener, the accounts' routes, the trust store and the HTTP/3 rule.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/browserlock/browserlock.h"
#include "internal/dnstest/unbound.h"
#include "internal/dohguard/machine.h"
#include "internal/extguard/manager.h"
#include "internal/extguard/snapshot.h"
#include "internal/health/checks.h"
#include "internal/platform/registry.h"
#include "internal/uiapi/fixture.h"
#include "internal/webproxy/ca.h"
#include "internal/webproxy/loopback.h"
#include "internal/webproxy/route.h"
#include "internal/webproxy/route_testing.h"
#include "internal/webproxy/trust.h"

namespace brisel::health {
namespace {

using svc::testing::RunSvc;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
  return n;
}

class Browsers : public uiapi::ApiTest {};

TEST_F(Browsers, PolicyRows) {
  config::Config c = config::Default();
  c.Browsers = config::Browsers{};
  std::vector<HealthItem> off = policyItems(c);
  // WebRTC, notifications and safe browsing off leave exactly four rows.
  ASSERT_EQ(off.size(), 4u);
  const char* names[] = {"Browser DNS-over-HTTPS", "Private browsing", "Browser proxy settings",
                         "VPN and proxy extensions"};
  for (size_t i = 0; i < off.size(); ++i) {
    EXPECT_EQ(off[i].Name, names[i]);
    EXPECT_EQ(off[i].State, kOff);
    EXPECT_TRUE(off[i].Detail.starts_with("not switched on, so ")) << off[i].Detail;
    EXPECT_EQ(off[i].Go, "browsers:lockdown");
  }
  EXPECT_EQ(off[1].Detail, "not switched on, so a private window is filtered the same way, but nothing about it is recorded");
  EXPECT_EQ(off[1].Fix, "Turn on \u201cNo private browsing\u201d under Browsers.");

  // The engine's own command writes the encrypted-DNS policy.
  c.Browsers.LockDoH = true;
  c.Extensions.WatchInterval = Minute;
  auto locked = RunSvc({"-config", settings_, "-doh-lockdown"}, machine_.Root());
  ASSERT_EQ(locked.Code, 0) << locked.Err << locked.Out;
  dohtable::Options doh;
  doh.DoH = true;
  const size_t where = dohguard::InspectFor(doh).value().size();
  HealthItem set = policyItems(c)[0];
  EXPECT_EQ(set.State, kEnforced);
  EXPECT_EQ(set.Detail,
            fmt::format("set by policy for {} browser location(s), which a standard user cannot change", where));
  EXPECT_EQ(set.Go, "");

  // Another program deletes Firefox's.
  for (const dohtable::Browser& b : dohtable::Policies(doh)) {
    if (b.Name != "Mozilla Firefox") continue;
    auto key = platform::OpenKey(platform::RegRoot::kLocalMachine, b.Key, platform::key_access::kWrite);
    ASSERT_TRUE(key) << key.error().Message();
    for (const dohtable::Value& v : b.Values) ASSERT_TRUE(key->DeleteValue(v.Name));
  }
  HealthItem gone = policyItems(c)[0];
  EXPECT_EQ(gone.State, kGap);
  EXPECT_EQ(gone.Detail, "switched on, but the policy is missing for Mozilla Firefox");
  EXPECT_EQ(gone.Fix, "The engine re-writes it every 1m0s. If it keeps disappearing, another program is removing it "
                      "\u2014 the service log names it.");

  // A row whose missing locations include one browser's proxy location:
  // that browser is named once, without the location's ending.
  c.Browsers.LockProxy = true;
  HealthItem proxy = policyItems(c)[2];
  EXPECT_EQ(proxy.State, kGap);
  EXPECT_EQ(Count(proxy.Detail, "Mozilla Firefox"), 1u) << proxy.Detail;
  EXPECT_EQ(Count(proxy.Detail, "Mozilla Firefox proxy"), 0u) << proxy.Detail;
  EXPECT_NE(proxy.Detail.find("Windows proxy (per-machine)"), std::string::npos) << proxy.Detail;
}

TEST_F(Browsers, EnforcedExtensions) {
  config::Config c = config::Default();
  c.Extensions.Enabled = true;
  c.Extensions.Rules = {extrules::Rule{"pureshade", ""}};
  HealthItem none = extensionItem(Api(), c);
  EXPECT_EQ(none.State, kGap);
  EXPECT_EQ(none.Detail, "configured, but no policy is in the registry");
  EXPECT_EQ(none.Go, "browsers:extensions");

  extguard::Manager m(extguard::DefaultSnapshotPath(Api().DatabasePath()), Second * 30);
  ASSERT_TRUE(m.Apply(c.Extensions.Rules));
  HealthItem set = extensionItem(Api(), c);
  EXPECT_EQ(set.State, kEnforced) << set.Detail;
  EXPECT_TRUE(set.Detail.ends_with(" extension policy entr(ies) in place")) << set.Detail;

  c.Extensions.Enabled = false;
  EXPECT_EQ(extensionItem(Api(), c), (HealthItem{"Browsers", "Enforced extensions", "off", "none enforced", "",
                                                 "browsers:extensions"}));
}

TEST_F(Browsers, UnsupportedBrowsers) {
  const std::vector<std::string> all = browsertable::Blocked({});
  ASSERT_GT(all.size(), 7u);
  const std::vector<std::string> five(all.begin(), all.begin() + 5);
  config::Config c = config::Default();
  c.Lock.Enabled = true;
  c.Lock.Allow = five;
  Store(c);
  auto locked = RunSvc({"-config", settings_, "-lock-browsers"}, machine_.Root());
  ASSERT_EQ(locked.Code, 0) << locked.Err << locked.Out;
  HealthItem ok = browserLockItem(readAppBlocks(Context::Background(), c, c), c);
  EXPECT_EQ(ok.State, kEnforced);
  EXPECT_EQ(ok.Detail, fmt::format("{} browsers cannot launch, 5 allowed by exception, and anything renamed or "
                                   "unrecognised is closed within 5s",
                                   all.size() - 5));

  // The exceptions dropped: those five have no launch block.
  c.Lock.Allow = {};
  HealthItem missing = browserLockItem(readAppBlocks(Context::Background(), c, c), c);
  EXPECT_EQ(missing.State, kGap);
  EXPECT_EQ(missing.Detail, fmt::format("5 of {} browsers are not blocked from launching: {}, {}, {} and 2 more",
                                        all.size(), five[0], five[1], five[2]));

  c.Lock.Enabled = false;
  EXPECT_EQ(browserLockItem(readAppBlocks(Context::Background(), c, c), c).Go, "browsers:lock");
}

// A listener of the test's own on 127.0.0.1, kept open.
struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(fd, 4) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }
  }
  ~Listener() { close(fd); }
  int fd = -1;
  std::string addr;
};

std::vector<std::string> States(const std::vector<HealthItem>& items) {
  std::vector<std::string> out;
  for (const HealthItem& i : items) out.push_back(i.Name + ": " + i.State);
  return out;
}

TEST_F(Browsers, WebContentFilter) {
  // As the engine's service runs: only the people added are accounts.
  ASSERT_TRUE(platform::script::RunAsLocalSystem(true));
  for (int n : {1, 2}) {
    // Each person's Internet Settings as Windows keeps them.
    webproxy::testing::Put(webproxy::testing::AddPerson(n).sid, "ProxyEnable", platform::RegValue::Dword(0));
  }
  Listener filter;
  ASSERT_FALSE(filter.addr.empty());
  config::Config c = config::Default();
  c.WebFilter.Enabled = true;
  c.WebFilter.BlockQUIC = true;
  c.WebFilter.Addr = filter.addr;
  EXPECT_EQ(States(webFilterItems(c)),
            (std::vector<std::string>{"Web content filter: enforced", "Traffic reaches the filter: gap",
                                      "Filter certificate: gap", "HTTP/3 held back: gap"}));

  // The engine's own steps: the route, the authority trusted, the HTTP/3 rule.
  auto pass = webproxy::RouteMore(filter.addr, {});
  ASSERT_FALSE(pass.Err) << pass.Err->Message();
  auto ca = webproxy::LoadOrCreate(JoinPath(machine_.Root(), "webfilter"));
  ASSERT_TRUE(ca) << ca.error().Message();
  ASSERT_TRUE(webproxy::Trust(ca->Authority));
  ASSERT_TRUE(webproxy::TrustFirefox());
  ASSERT_TRUE(webproxy::BlockQUIC(Context::Background()));
  std::vector<HealthItem> on = webFilterItems(c);
  EXPECT_EQ(States(on), (std::vector<std::string>{"Web content filter: enforced", "Traffic reaches the filter: enforced",
                                                  "Filter certificate: enforced", "HTTP/3 held back: enforced"}));
  EXPECT_EQ(on[0].Detail, "filtering page content on " + filter.addr);

  // Windows trusts it, Firefox's own policy says no.
  ASSERT_TRUE(webproxy::UntrustFirefox());
  HealthItem firefox = webFilterItems(c)[2];
  EXPECT_EQ(firefox.State, kGap);
  EXPECT_TRUE(firefox.Detail.starts_with("trusted by Windows but not by Firefox")) << firefox.Detail;
  EXPECT_EQ(firefox.Go, "browsers:lockdown");

  // Without block_quic: three findings. Nothing listening: the gap.
  c.WebFilter.BlockQUIC = false;
  c.WebFilter.Addr = "127.0.0.1:" + std::to_string(dnstest::FreePort());
  std::vector<HealthItem> quiet = webFilterItems(c);
  ASSERT_EQ(quiet.size(), 3u);
  EXPECT_EQ(quiet[0].Detail,
            "switched on, but nothing is listening on " + c.WebFilter.Addr + ", so no page is being filtered");
  EXPECT_EQ(quiet[1].Detail, "the machine's proxy settings point at " + filter.addr + ", not at the filter");

  // Off while every account still points at the filter: stranded.
  c.WebFilter.Enabled = false;
  c.WebFilter.Addr = filter.addr;
  std::vector<HealthItem> stranded = webFilterItems(c);
  ASSERT_EQ(stranded.size(), 1u);
  EXPECT_EQ(stranded[0].Name, "This machine has no internet in browsers");
  EXPECT_EQ(stranded[0].State, kGap);
  EXPECT_EQ(stranded[0].Go, "recovery");
  EXPECT_EQ(stranded[0].Fix, "Run \u201cbrisel-svc -restore-web-filter\u201d from a command prompt, then restart the "
                             "browsers. It needs no administrator rights.");
  c.WebFilter.Addr = "";  // 127.0.0.1:7854, where nothing is routed
  std::vector<HealthItem> plain = webFilterItems(c);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].Name, "Web content filter");
  EXPECT_EQ(plain[0].State, kOff);
}

}  // namespace
}  // namespace brisel::health
