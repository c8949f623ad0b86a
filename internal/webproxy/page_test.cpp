#include "internal/webproxy/page.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "internal/base/text.h"

namespace brisel::webproxy {
namespace {

HTTPRequest Req(std::vector<std::pair<std::string, std::string>> headers, std::string target = "/",
                boost::beast::http::verb verb = boost::beast::http::verb::get) {
  HTTPRequest r{verb, target, 11};
  for (auto& [k, v] : headers) r.set(k, v);
  return r;
}

TEST(Classify, RequestType) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    adfilter::RequestType want;
  };
  const Case cases[] = {
      {"websocket any case", {{"Upgrade", "WebSocket"}, {"Sec-Fetch-Dest", "empty"}}, adfilter::ReqWebSocket},
      {"ping header", {{"Ping-To", "https://a.test/"}}, adfilter::ReqPing},
      {"ping type", {{"Content-Type", "text/ping"}, {"Sec-Fetch-Dest", "empty"}}, adfilter::ReqPing},
      {"html first in Accept", {{"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}}, adfilter::ReqDocument},
      {"html later in Accept", {{"Accept", "application/xml, text/html"}}, adfilter::ReqDocument},
      {"css Accept", {{"Accept", "text/css,*/*;q=0.1"}}, adfilter::ReqStylesheet},
      {"image Accept", {{"Accept", "image/avif,image/webp"}}, adfilter::ReqImage},
      {"wildcard Accept", {{"Accept", "*/*"}}, adfilter::ReqOther},
      {"empty dest counts as absent", {{"Sec-Fetch-Dest", ""}, {"Accept", "text/html"}}, adfilter::ReqDocument},
      {"document", {{"Sec-Fetch-Dest", "document"}}, adfilter::ReqDocument},
      {"iframe", {{"Sec-Fetch-Dest", "iframe"}}, adfilter::ReqSubdocument},
      {"fencedframe", {{"Sec-Fetch-Dest", "fencedframe"}}, adfilter::ReqSubdocument},
      {"serviceworker", {{"Sec-Fetch-Dest", "serviceworker"}}, adfilter::ReqScript},
      {"paintworklet", {{"Sec-Fetch-Dest", "paintworklet"}}, adfilter::ReqScript},
      {"style", {{"Sec-Fetch-Dest", "style"}}, adfilter::ReqStylesheet},
      {"font", {{"Sec-Fetch-Dest", "font"}}, adfilter::ReqFont},
      {"track", {{"Sec-Fetch-Dest", "track"}}, adfilter::ReqMedia},
      {"empty is XHR", {{"Sec-Fetch-Dest", "empty"}}, adfilter::ReqXHR},
      {"embed", {{"Sec-Fetch-Dest", "embed"}}, adfilter::ReqObject},
      {"dest compared exactly", {{"Sec-Fetch-Dest", "Document"}, {"Accept", "text/html"}}, adfilter::ReqOther},
      {"unknown dest", {{"Sec-Fetch-Dest", "manifest"}}, adfilter::ReqOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(requestType(Req(c.headers)), c.want);
  }
}

TEST(Classify, SourceAndThirdParty) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string wantSourceHost, wantSourceURL;
    bool wantThird;
  };
  const Case cases[] = {
      {"document is its own source", {{"Host", "WWW.Site.test:8443"}, {"Sec-Fetch-Dest", "document"}},
       "www.site.test", "https://WWW.Site.test:8443/p?q=1", false},
      {"document cross-site", {{"Host", "site.test"}, {"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Site", "cross-site"}},
       "site.test", "https://site.test/p?q=1", true},
      {"same registrable domain", {{"Host", "cdn.site.test"}, {"Sec-Fetch-Dest", "image"}, {"Referer", "https://www.site.test/a"}},
       "www.site.test", "https://www.site.test/a", false},
      {"other site by referer", {{"Host", "ads.test"}, {"Sec-Fetch-Dest", "script"}, {"Referer", "https://Site.test:8443/a"}},
       "site.test", "https://Site.test:8443/a", true},
      {"fetch metadata wins", {{"Host", "ads.test"}, {"Sec-Fetch-Dest", "script"}, {"Sec-Fetch-Site", "same-site"},
                               {"Referer", "https://site.test/"}},
       "site.test", "https://site.test/", false},
      {"origin when no referer", {{"Host", "ads.test"}, {"Sec-Fetch-Dest", "empty"}, {"Origin", "https://site.test"}},
       "site.test", "https://site.test", true},
      {"null origin is no source", {{"Host", "ads.test"}, {"Sec-Fetch-Dest", "empty"}, {"Origin", "null"}}, "", "", false},
      {"unparsable referer", {{"Host", "ads.test"}, {"Sec-Fetch-Dest", "image"}, {"Referer", "not an address"}}, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPRequest r = Req(c.headers, "/p?q=1");
    Described d;
    classify(r, "https", &d);
    EXPECT_EQ(d.req.SourceHost, c.wantSourceHost);
    EXPECT_EQ(d.req.SourceURL, c.wantSourceURL);
    EXPECT_EQ(d.req.ThirdParty, c.wantThird);
    EXPECT_EQ(d.req.Method, "GET");
  }
}

// A fetch that may bring a page the browser shows (a service worker passing
// a navigation on), and the answers that make it one.
TEST(Classify, PageFetches) {
  const std::string html = "text/html,application/xhtml+xml,*/*;q=0.8";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    boost::beast::http::verb verb;
    bool want;
  };
  const auto get = boost::beast::http::verb::get;
  const Case cases[] = {
      {"a worker's fetch of a navigation", {{"Sec-Fetch-Dest", "empty"}, {"Sec-Fetch-Site", "same-origin"}, {"Accept", html}}, get, true},
      {"another site's", {{"Sec-Fetch-Dest", "empty"}, {"Sec-Fetch-Site", "cross-site"}, {"Accept", html}}, get, false},
      {"no HTML asked for", {{"Sec-Fetch-Dest", "empty"}, {"Sec-Fetch-Site", "same-origin"}, {"Accept", "*/*"}}, get, false},
      {"a script", {{"Sec-Fetch-Dest", "script"}, {"Sec-Fetch-Site", "same-origin"}, {"Accept", html}}, get, false},
      {"a post", {{"Sec-Fetch-Dest", "empty"}, {"Sec-Fetch-Site", "same-origin"}, {"Accept", html}},
       boost::beast::http::verb::post, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pageFetch(Req(c.headers, "/", c.verb)), c.want);
  }
  struct Body {
    const char* name;
    std::string body;
    bool want;
  };
  const Body bodies[] = {
      {"doctype", "<!DOCTYPE html><html>", true},
      {"lower-case doctype after a mark and space", "\xEF\xBB\xBF\n  <!doctype html>", true},
      {"html tag after a comment", "<!-- built 2026 -->\n<html lang=\"en\">", true},
      {"bare html tag", "<html>", true},
      {"a fragment", "<div class=\"row\">", false},
      {"a tag named like html", "<htmlish>", false},
      {"text", "hello", false},
      {"an unclosed comment", "<!-- <html>", false},
      {"empty", "", false},
  };
  for (const auto& b : bodies) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(wholeDocument(b.body), b.want);
  }
}

TEST(Classify, URLAndHost) {
  HTTPRequest r = Req({{"Host", "[::1]:8080"}}, "/x?y");
  Described d;
  classify(r, "http", &d);
  EXPECT_EQ(d.url, "http://[::1]:8080/x?y");
  EXPECT_EQ(d.req.Host, "::1");
  HTTPRequest plain = Req({{"Host", "Site.test"}}, "http://Site.test/a?b");
  classify(plain, "http", &d);
  EXPECT_EQ(d.url, "http://Site.test/a?b");
  EXPECT_EQ(d.req.Host, "site.test");
}

TEST(Assets, HideCSSGroupsOf30) {
  std::vector<std::string> owned;
  for (int i = 0; i < 31; i++) owned.push_back(".a" + std::to_string(i));
  std::vector<std::string_view> sels(owned.begin(), owned.end());
  std::string css = hideCSS(sels);
  auto lines = Split(css, "\n");
  ASSERT_EQ(lines.size(), 3u);  // two rules and the empty rest after the last line feed
  EXPECT_TRUE(HasPrefix(lines[0], ".a0,.a1,"));
  EXPECT_TRUE(HasSuffix(lines[0], ".a29{display:none!important}"));
  EXPECT_EQ(lines[1], ".a30{display:none!important}");
  EXPECT_EQ(hideCSS({}), "");
}

std::shared_ptr<adfilter::Engine> Engine(std::string_view rules) {
  adfilter::Builder b;
  for (const auto& line : Split(rules, "\n")) b.AddLine(line, 1);
  return b.Build();
}

TEST(Assets, BuildAndTags) {
  auto e = Engine("##.ad\nsite.test##.banner\nsite.test#?#div:has-text(/Sponsored/i)\n");
  AssetCache cache;
  PageAssets a = *cache.get(*e, "site.test", adfilter::CosmeticGeneric | adfilter::CosmeticSpecific, true);
  EXPECT_EQ(*a.generic, ".ad{display:none!important}\n");
  EXPECT_TRUE(HasPrefix(a.specific, ".banner,ytd-app #masthead-ad,"));
  EXPECT_NE(a.specific.find("[target-id=\"engagement-panel-ads\"]"), std::string::npos);
  EXPECT_NE(a.script.find(R"({"c":"div","o":[{"k":"text","t":"/Sponsored/i"}]})"), std::string::npos);
  EXPECT_EQ(a.script.find("__RULES__"), std::string::npos);
  EXPECT_NE(a.script.find("movie_player"), std::string::npos);  // the YouTube script follows
  std::string tags = a.tags("N0nce==");
  EXPECT_TRUE(HasPrefix(tags, "<style nonce=\"N0nce==\">.ad{"));
  EXPECT_NE(tags.find("<script type=\"text/javascript\" nonce=\"N0nce==\">"), std::string::npos);
  EXPECT_TRUE(HasSuffix(tags, "</script>"));
  EXPECT_TRUE(HasPrefix(a.tags(""), "<style>"));
  EXPECT_TRUE(cache.get(*e, "other.test", 0, false)->empty());
}

TEST(Assets, CacheEmptiesAtItsLimit) {
  auto e = Engine("##.ad\n");
  AssetCache cache;
  for (size_t i = 0; i < AssetCache::kMaxEntries; i++) cache.get(*e, "h" + std::to_string(i) + ".test", 1, false);
  EXPECT_EQ(cache.size(), AssetCache::kMaxEntries);
  cache.get(*e, "h0.test", 1, false);  // a hit stores nothing
  EXPECT_EQ(cache.size(), AssetCache::kMaxEntries);
  cache.get(*e, "one-more.test", 1, false);
  EXPECT_EQ(cache.size(), 1u);
}

// Sites with the same generic list share one generic style, however many
// sites there are: the whole list's, and the list less one set of
// exceptions.
TEST(Assets, GenericStyleSharedBetweenSites) {
  auto e = Engine("##.ad\n##.b\nex.test,ex2.test#@#.b\nown.test#@#.ad\n");
  AssetCache cache;
  auto style = [&](const char* host) { return cache.get(*e, host, 1, false)->generic; };
  EXPECT_EQ(*style("a.test"), ".ad,.b{display:none!important}\n");
  EXPECT_EQ(style("a.test"), style("b.test"));
  EXPECT_EQ(*style("ex.test"), ".ad{display:none!important}\n");
  EXPECT_EQ(style("ex.test"), style("ex2.test"));
  EXPECT_EQ(*style("own.test"), ".b{display:none!important}\n");
  // Five keys of host, option and flag, and nothing more: no site pays for a style.
  EXPECT_EQ(cache.bytes(), std::string_view("a.testb.testex.testex2.testown.test").size() + 5 * 4);
}

TEST(Assets, CacheBoundedBySizeAndAge) {
  auto e = Engine("##.ad\n");
  const auto t0 = AssetCache::Clock::now();
  {
    AssetCache cache;
    auto first = cache.get(*e, "a.test", 1, false, t0);
    EXPECT_EQ(cache.get(*e, "a.test", 1, false, t0 + AssetCache::kMaxAge / 2), first);
    EXPECT_NE(cache.get(*e, "a.test", 1, false, t0 + AssetCache::kMaxAge), first) << "built again once old";
    EXPECT_EQ(cache.size(), 1u);
    // A store at the entries' bound drops only the entries past their age.
    for (size_t i = 1; i < AssetCache::kMaxEntries; i++) {
      cache.get(*e, "h" + std::to_string(i) + ".test", 1, false, t0);
    }
    cache.get(*e, "late.test", 1, false, t0 + AssetCache::kMaxAge);
    EXPECT_EQ(cache.size(), 2u);
  }
  // Sites with long site rules: the bytes they hold stay under the bound.
  std::string rules;
  for (int i = 0; i < 6000; i++) rules += fmt::format("s{}.test##.a-long-site-selector-{}-{}\n", i / 30, i, std::string(900, 'x'));
  auto big = Engine(rules);
  AssetCache cache;
  size_t most = 0;
  for (int round = 0; round < 4; round++) {
    for (int i = 0; i < 200; i++) cache.get(*big, fmt::format("s{}.test", i), 3, round % 2 == 0, t0);
    most = std::max(most, cache.bytes());
  }
  EXPECT_LE(most, AssetCache::kMaxBytes);
  EXPECT_GT(most, AssetCache::kMaxBytes / 2);
}

TEST(Inject, InsertionPoints) {
  struct Case {
    const char* name;
    std::string body;
    long want;
  };
  const std::string far(70000, ' ');
  const Case cases[] = {
      {"after head", "<html><head><title>", 12},
      {"header is not head", "<header>x</header><head>", 24},
      {"capitals and attributes", "<HTML><HEAD lang=\"en\">", 22},
      {"before body without head", "<p>x<body class=a>", 4},
      {"head without its > falls back to body", "<body><head", 0},
      {"a comment does not capture the elements", "<!-- <head> --><HEAD >", 22},
      {"nor an empty comment", "<!--><head>", 11},
      {"nor a body tag in a comment", "<!--<body>--><p>x", 13},
      {"a comment left open", "<!-- <head>", -1},
      {"no head or body: after the doctype", "<!DOCTYPE html><title>Alert</title>", 15},
      {"no head or body: after comments and the html tag", "<!-- a --><html lang=en>\n<!--b-->\n<title>", 34},
      {"no head or body: past a byte-order mark", "\xEF\xBB\xBF<!doctype html>x", 18},
      {"no tags at all: the start", "<p>hello</p>", 0},
      {"tag at the very end is no head", "<html><head", 6},
      {"beyond 64 KiB", far + "<head><body>", -1},
      {"a comment past 64 KiB", "<!--" + far + "--><p>", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(insertionPoint(c.body), c.want);
  }
  std::string body = "<html><head><title>t</title></head></html>";
  EXPECT_FALSE(injectTags(body, ""));
  EXPECT_TRUE(injectTags(body, "<x>"));
  EXPECT_EQ(body, "<html><head><x><title>t</title></head></html>");
}

// A policy stated in a <meta> element allows the nonce as one in a header
// does, whatever way its attributes are written; one the nonce would not
// change, or one inside a comment, stays byte for byte.
TEST(Inject, MetaPolicyGetsTheNonce) {
  struct Case {
    const char* name;
    std::string body, want;
  };
  const std::string q = "&#39;";
  const Case cases[] = {
      {"before the head tag", "<html><meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'self'\"><head>",
       "<html><meta http-equiv=\"Content-Security-Policy\" content=\"script-src " + q + "self" + q + " " + q + "nonce-N" +
           q + "\"><head><x>"},
      {"single quotes, capitals, content first",
       "<META CONTENT='script-src https:' HTTP-EQUIV=content-security-policy><p>",
       "<x><META CONTENT=\"script-src https: " + q + "nonce-N" + q + "\" HTTP-EQUIV=content-security-policy><p>"},
      {"references decoded: unsafe-inline stays",
       "<meta http-equiv=\"content-security-policy\" content=\"script-src &#39;unsafe-inline&#x27;\"><head>",
       "<meta http-equiv=\"content-security-policy\" content=\"script-src &#39;unsafe-inline&#x27;\"><head><x>"},
      {"a reference we do not read leaves it", "<meta http-equiv=\"content-security-policy\" content=\"script-src &self;\"><head>",
       "<meta http-equiv=\"content-security-policy\" content=\"script-src &self;\"><head><x>"},
      {"in a comment", "<!--<meta http-equiv=\"content-security-policy\" content=\"script-src 'none'\">--><head>",
       "<!--<meta http-equiv=\"content-security-policy\" content=\"script-src 'none'\">--><head><x>"},
      {"another meta", "<meta name=\"description\" content=\"script-src 'none'\"><head>",
       "<meta name=\"description\" content=\"script-src 'none'\"><head><x>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = c.body;
    EXPECT_TRUE(injectTags(body, "<x>", "N"));
    EXPECT_EQ(body, c.want);
  }
  std::string body = cases[0].body;
  EXPECT_TRUE(injectTags(body, "<x>"));
  EXPECT_EQ(body, cases[0].body + "<x>") << "without a nonce the page's policy stays";
}

TEST(Inject, PolicyGetsTheNonce) {
  struct Case {
    const char* name;
    std::string policy, want;
  };
  const Case cases[] = {
      {"self", "script-src 'self'", "script-src 'self' 'nonce-N'"},
      {"none", "script-src 'none'", "script-src 'nonce-N'"},
      {"unsafe-inline stays", "script-src 'unsafe-inline'", "script-src 'unsafe-inline'"},
      {"unsafe-inline with a hash", "script-src 'unsafe-inline' 'sha256-abc'",
       "script-src 'unsafe-inline' 'sha256-abc' 'nonce-N'"},
      {"default-src only", "default-src 'self'", "default-src 'self'; script-src 'self' 'nonce-N'; style-src 'self' 'nonce-N'"},
      {"strict-dynamic counts for scripts", "script-src 'unsafe-inline' 'strict-dynamic'",
       "script-src 'unsafe-inline' 'strict-dynamic' 'nonce-N'"},
      {"strict-dynamic does not count for styles", "style-src 'unsafe-inline' 'strict-dynamic'",
       "style-src 'unsafe-inline' 'strict-dynamic'"},
      {"unrelated policy byte for byte", "img-src  *;  report-uri /r", "img-src  *;  report-uri /r"},
      {"elem directives", "script-src-elem 'self'; SCRIPT-SRC https:", "script-src-elem 'self' 'nonce-N'; script-src https: 'nonce-N'"},
      {"leading blanks kept", " \tscript-src 'self';;", " \tscript-src 'self' 'nonce-N'"},
      {"two policies", "script-src 'self', style-src 'none'", "script-src 'self' 'nonce-N', style-src 'nonce-N'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(allowNonce(c.policy, "N"), c.want);
  }
}

TEST(Inject, KeepPolicyBothHeadersAndLines) {
  Headers h = {{"Content-Security-Policy", "script-src 'self'"},
               {"X-Other", "1"},
               {"content-security-policy", "style-src 'none'"},
               {"Content-Security-Policy-Report-Only", "default-src 'none'"}};
  Headers before = h;
  keepPolicy(h, "");
  EXPECT_EQ(h, before);
  keepPolicy(h, "N");
  Headers want = {{"X-Other", "1"},
                  {"Content-Security-Policy", "script-src 'self' 'nonce-N'"},
                  {"Content-Security-Policy", "style-src 'nonce-N'"},
                  {"Content-Security-Policy-Report-Only", "default-src 'none'; script-src 'nonce-N'; style-src 'nonce-N'"}};
  EXPECT_EQ(h, want);
}

TEST(Inject, NonceIsFresh) {
  std::string a = newNonce(), b = newNonce();
  EXPECT_EQ(a.size(), 24u);
  EXPECT_TRUE(HasSuffix(a, "=="));
  EXPECT_NE(a, b);
}

TEST(Scripts, EveryPageScriptIsEmbedded) {
  for (const char* name : {"procedural.js", "youtube.js", "prelude.js", "signin.js", "scam.js", "newsite.js", "noise.js"}) {
    SCOPED_TRACE(name);
    EXPECT_GT(pageScript(name).size(), 200u);
    EXPECT_EQ(pageScript(name).find("</script"), std::string_view::npos);
  }
}

TEST(Scripts, JSONCannotCloseTheScript) {
  EXPECT_EQ(scriptJSON("a</script>&\"\\\n"), "\"a\\u003c/script\\u003e\\u0026\\\"\\\\\\n\"");
}

}  // namespace
}  // namespace brisel::webproxy
