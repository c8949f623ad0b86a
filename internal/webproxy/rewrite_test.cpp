// The page rewriting through a running filter: what a page receives, the
// policy it comes with, the show-anyway endpoint, worker scripts and the cap
// on bytes held across connections.
#include <gtest/gtest.h>

#include "internal/webproxy/proxy_testing.h"

namespace brisel::webproxy {
namespace {

using namespace proxytest;

std::shared_ptr<const adfilter::Engine> HidingEngine() {
  adfilter::Builder b;
  b.AddLine("##.ad-generic", 1);
  b.AddLine("site.test##.site-banner", 1);
  b.AddLine("||ads.test^", 1);
  return b.Build();
}

const std::vector<std::string> kNavigation = {"-H", "Sec-Fetch-Dest: document", "-H", "Sec-Fetch-Mode: navigate"};

std::vector<std::string> Args(std::vector<std::string> head, const std::string& url) {
  head.insert(head.begin(), "-i");
  head.push_back(url);
  return head;
}

std::string NonceOf(const std::string& out) {
  std::smatch m;
  return std::regex_search(out, m, std::regex("<style nonce=\"([^\"]+)\">")) ? m[1].str() : "";
}

TEST(Rewrite, PageGetsHidingUnderItsPolicy) {
  Origin origin(Fixture().pki.Good);
  origin.Page("/p", "text/html; charset=utf-8", "<html><head><title>t</title></head><body>x</body></html>",
              "Content-Security-Policy: script-src 'self'; img-src *\r\n"
              "Content-Security-Policy-Report-Only: default-src 'self'\r\n");
  origin.Page("/inline", "text/html", "<html><head></head></html>",
              "Content-Security-Policy: style-src 'unsafe-inline'\r\n");
  origin.Page("/json", "application/json", "{\"<head>\":1}");
  Options o = TestOptions();
  o.Filter = HidingEngine();
  Running p(std::move(o));

  auto r = Curl(p, Args(kNavigation, HTTPS(origin, "site.test", "/p")));
  const std::string nonce = NonceOf(r.out);
  ASSERT_EQ(nonce.size(), 24u) << r.out;
  EXPECT_TRUE(Has(r.out, "<html><head><style nonce=\"" + nonce + "\">.ad-generic{display:none!important}\n</style>"));
  EXPECT_TRUE(Has(r.out, ".site-banner{display:none!important}"));
  EXPECT_TRUE(Has(r.out, "Content-Security-Policy: script-src 'self' 'nonce-" + nonce + "'; img-src *\r\n"));
  EXPECT_TRUE(Has(r.out, "Content-Security-Policy-Report-Only: default-src 'self'; script-src 'self' 'nonce-" + nonce +
                             "'; style-src 'self' 'nonce-" + nonce + "'\r\n"));

  r = Curl(p, Args(kNavigation, HTTPS(origin, "site.test", "/inline")));
  EXPECT_TRUE(Has(r.out, "Content-Security-Policy: style-src 'unsafe-inline'\r\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "<style nonce="));
  r = Curl(p, Args(kNavigation, HTTPS(origin, "site.test", "/json")));
  EXPECT_TRUE(Has(r.out, "{\"<head>\":1}")) << r.out;
}

// A same-origin fetch asking for HTML, as a service worker passes a
// navigation on, is rewritten when a whole document comes back and passed
// unchanged otherwise; other fetches are never held.
TEST(Rewrite, PageFetchedByAWorker) {
  Origin origin(Fixture().pki.Good);
  origin.Page("/doc", "text/html", "<!DOCTYPE html><html><head><title>t</title></head><body>x</body></html>");
  origin.Page("/part", "text/html", "<div><head>not a page</head></div>");
  Options o = TestOptions();
  o.Filter = HidingEngine();
  Running p(std::move(o));
  const std::vector<std::string> worker = {"-H", "Sec-Fetch-Dest: empty", "-H", "Sec-Fetch-Mode: same-origin", "-H",
                                           "Sec-Fetch-Site: same-origin", "-H", "Accept: text/html,*/*;q=0.8"};
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    const char* path;
    bool rewritten;
  };
  std::vector<std::string> crossSite = worker;
  crossSite[5] = "Sec-Fetch-Site: cross-site";
  const Case cases[] = {
      {"a whole document", worker, "/doc", true},
      {"a fragment of HTML", worker, "/part", false},
      {"another site's fetch", crossSite, "/doc", false},
      {"a plain fetch", {"-H", "Sec-Fetch-Dest: empty", "-H", "Sec-Fetch-Site: same-origin"}, "/doc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Curl(p, Args(c.headers, HTTPS(origin, "site.test", c.path)));
    EXPECT_TRUE(Has(r.out, "HTTP/1.1 200")) << r.out;
    EXPECT_EQ(Has(r.out, ".ad-generic{display:none!important}"), c.rewritten) << r.out;
  }
}

// Regression: CONNECT refused the bait hosts first (blocked whole by the ad
// filter, unresolvable under the DNS filter), so their probes were never
// answered. Here neither bait host resolves and the ad filter blocks both.
TEST(Rewrite, TrackingRedirectAndBaitAnswer) {
  Origin origin(Fixture().pki.Good);
  Options o = TestOptions();
  o.TrackingParams = true;
  adfilter::Builder b;
  b.AddLine("||doubleclick.net^", 1);
  o.Filter = b.Build();
  Running p(std::move(o));
  const std::string youtube = "Referer: https://www.youtube.com/watch?v=1";
  struct Case {
    std::string name, url, referer;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"the ad-status script", "https://static.doubleclick.net/instream/ad_status.js", youtube,
       {"HTTP/1.1 200", "window.google_ad_status = 1;", "Cache-Control: public, max-age=900"}},
      {"the ad id", "https://googleads.g.doubleclick.net/pagead/id", youtube,
       {"HTTP/1.1 200", ")]}'\n\n{\"id\":\"\",\"type\":4}"}},
      {"asked by another site: the block answer", "https://static.doubleclick.net/instream/ad_status.js",
       "Referer: https://site.test/", {"HTTP/1.1 200", "Content-Length: 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Curl(p, {"-i", "-k", "-H", c.referer, c.url});
    for (const std::string& w : c.want) EXPECT_TRUE(Has(r.out, w)) << w << "\n" << r.out;
    if (c.referer != youtube) {
      EXPECT_FALSE(Has(r.out, "window.google_ad_status")) << r.out;
    }
  }
  auto r = Curl(p, Args(kNavigation, HTTPS(origin, "site.test", "/a?utm_source=x&id=7")));
  EXPECT_TRUE(Has(r.out, "HTTP/1.1 307")) << r.out;
  EXPECT_TRUE(Has(r.out, "Location: /a?id=7\r\n"));
  r = Curl(p, Args(kNavigation, HTTPS(origin, "site.test", "/a?utm_source=x&id=7")));
  EXPECT_TRUE(Has(r.out, "hello from the origin")) << r.out;  // the site insisted: let through
}

// A warning's pass is spent once, by POST only, and then the warning stays
// away from that site.
TEST(Rewrite, ShowAnywayPassIsSingleUse) {
  platform::ScopedMachine* machine = &Fixture().machine;
  Origin origin(Fixture().pki.Good);
  Options o = TestOptions();
  o.ScamPages = [] { return true; };
  o.DismissPath = machine->Root() + "/rewrite-passes/page-warnings.json";
  Running p(std::move(o));

  auto frame = Curl(p, Args({"-H", "Sec-Fetch-Dest: iframe"}, HTTPS(origin, "site.test")));
  EXPECT_TRUE(Has(frame.out, "var shown = \"\";")) << frame.out;  // frames carry no pass
  auto page = Curl(p, Args(kNavigation, HTTPS(origin, "site.test")));
  std::smatch m;
  const std::string out = page.out;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("var shown = \"(/\\.well-known/brisel/show-anyway\\?t=[0-9a-f]{32})\";")))
      << out;
  const std::string pass = HTTPS(origin, "site.test", m[1].str());
  EXPECT_TRUE(Has(Curl(p, {"-i", pass}).out, "HTTP/1.1 405"));
  EXPECT_TRUE(Has(Curl(p, {"-i", "-X", "POST", HTTPS(origin, "other.test", m[1].str())}).out, "HTTP/1.1 403"));
  // The token was spent by the wrong host: a fresh page gives a fresh one.
  page = Curl(p, Args(kNavigation, HTTPS(origin, "site.test")));
  const std::string again = page.out;
  ASSERT_TRUE(std::regex_search(again, m, std::regex("show-anyway\\?t=([0-9a-f]{32})")));
  const std::string good = HTTPS(origin, "site.test", "/.well-known/brisel/show-anyway?t=" + m[1].str());
  EXPECT_TRUE(Has(Curl(p, {"-i", "-X", "POST", good}).out, "HTTP/1.1 204"));
  EXPECT_TRUE(Has(Curl(p, {"-i", "-X", "POST", good}).out, "HTTP/1.1 403"));
  page = Curl(p, Args(kNavigation, HTTPS(origin, "site.test")));
  EXPECT_FALSE(Has(page.out, "This page is a scam")) << page.out;
  EXPECT_TRUE(Has(Curl(p, Args(kNavigation, HTTPS(origin, "other.test"))).out, "This page is a scam"));
  EXPECT_TRUE(Has(ReadFile(machine->Root() + "/rewrite-passes/page-warnings.json").value(), "\"site.test\":{\"scam\":"));
}

// Regression: pages were held whole up to 16 MiB each with no bound across
// connections. Past the shared cap a page passes unchanged and is counted.
TEST(Rewrite, BufferCapAcrossConnections) {
  Origin origin(Fixture().pki.Good);
  const std::string big = "<html><head></head><body>" + std::string(200 * 1024, 'x') + "</body></html>";
  origin.Page("/big", "text/html", big);
  origin.Page("/small", "text/html", "<html><head></head><body>small</body></html>");
  Options o = TestOptions();
  o.Filter = HidingEngine();
  o.PageBufferCap = 64 * 1024;
  Running p(std::move(o));
  const int64_t before = PageCounts().PassedOverCap;
  auto r = Curl(p, Args(kNavigation, HTTPS(origin, "site.test", "/big")));
  EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
  EXPECT_TRUE(Has(r.out, big));  // whole and unchanged
  EXPECT_FALSE(Has(r.out, "<style"));
  EXPECT_EQ(PageCounts().PassedOverCap, before + 1);
  // The bytes held for the big page were given back: a small page is rewritten.
  r = Curl(p, Args(kNavigation, HTTPS(origin, "site.test", "/small")));
  EXPECT_TRUE(Has(r.out, "<style nonce=")) << r.out;
}

TEST(Rewrite, WorkerScriptGetsNoise) {
  Origin origin(Fixture().pki.Good);
  origin.Page("/w.js", "text/javascript", "'use strict';postMessage(1);");
  origin.Page("/w.txt", "text/plain", "'use strict';postMessage(1);");
  Options o = TestOptions();
  o.Noise = true;
  Running p(std::move(o));
  auto r = Curl(p, Args({"-H", "Sec-Fetch-Dest: worker", "-H", "Referer: https://site.test/"},
                        HTTPS(origin, "site.test", "/w.js")));
  EXPECT_TRUE(Has(r.out, "'use strict';\n(function brisel_noise(S)")) << r.out.substr(0, 3000);
  r = Curl(p, Args({"-H", "Sec-Fetch-Dest: worker"}, HTTPS(origin, "site.test", "/w.txt")));
  EXPECT_TRUE(Has(r.out, "'use strict';postMessage(1);")) << r.out;
  EXPECT_FALSE(Has(r.out, "brisel_noise"));
}

}  // namespace
}  // namespace brisel::webproxy
