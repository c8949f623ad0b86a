#include "internal/webproxy/page.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "internal/base/text.h"
#include "internal/webproxy/markup.h"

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

// Where the elements go, as the browser's tokenizer reads the page: "@@"
// marks the point in each page. A tag written inside a title, a script, a
// style, a textarea, a noscript, an attribute value or a comment never
// counts, and the elements always come before the page's first script.
TEST(Inject, InsertionPoints) {
  struct Case {
    const char* name;
    std::string page;  // with "@@" where the elements go
  };
  const std::string far(70000, ' ');
  const std::string bigScript = "<script>var s = \"" + std::string(2 << 20, 'x') + "\";</script>";
  const Case cases[] = {
      {"after head", "<html><head>@@<title>"},
      {"capitals and attributes", "<HTML><HEAD lang=\"en\">@@"},
      {"a head tag over lines", "<html\n lang=en\n><head\n class='a'\n>@@<title>"},
      {"header is no head", "@@<header>x</header><head>"},
      {"text before the head", "<html>@@x<head>"},
      {"before body without head", "@@<p>x<body class=a>"},
      {"before a body tag", "<!DOCTYPE html><html>@@<body>"},
      {"a script before the head", "<html>@@<script>Element.prototype.attachShadow = null;</script><head>"},
      {"a 2 MiB script before the head", "<!DOCTYPE html>@@" + bigScript + "<head>"},
      {"a policy before the head", "<html>@@<meta http-equiv=\"Content-Security-Policy\" content=\"x\"><head>"},
      {"head in a title", "<!DOCTYPE html>@@<title>Windows Defender Security Alert <head></title><p>Call"},
      {"head in a script", "<html>@@<script>window.t = \"<head>\";</script><body>"},
      {"head in a textarea", "@@<textarea><head></textarea>"},
      {"head in a style", "@@<style>/* <head> */</style><head>"},
      {"head in a noscript", "<html>@@<noscript><head></noscript><head>"},
      {"head in an attribute of html", "<html data-a=\"<head>\">@@<title>x</title>"},
      {"a > inside a quoted value", "<html\ndata-x=\"a>b\"\n lang='c>d'>\n<head>@@"},
      {"an unquoted value", "<html data-x=a/b><head>@@"},
      {"a comment does not capture the elements", "<!-- <head> --><HEAD >@@"},
      {"nor an empty comment", "<!--><head>@@"},
      {"nor a three-dash one", "<!---><head>@@"},
      {"nor a comment closed with --!>", "<!-- <body> --!><head>@@"},
      {"nor a conditional comment", "<!--[if IE]><head><![endif]--><html><head>@@"},
      {"a comment left open", "<html>@@<!-- <head>"},
      {"a CDATA section is a bogus comment to its first >", "<![CDATA[ <head>@@ ]]><p>"},
      {"a processing instruction", "<?xml version=\"1.0\"?><html><head>@@"},
      {"a doctype with a public identifier", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<head>@@"},
      {"a frameset", "<html><head>@@</head><frameset><frame src=a></frameset>"},
      {"a frameset without head", "<html>@@<frameset>"},
      {"no head or body: after the doctype", "<!DOCTYPE html>@@<title>Alert</title>"},
      {"no head or body: after comments and the html tag", "<!-- a --><html lang=en>\n<!--b-->\n@@<title>"},
      {"past a byte-order mark", "\xEF\xBB\xBF<!doctype html>@@x"},
      {"no tags at all: the start", "@@<p>hello</p>"},
      {"plain text", "@@Your computer has been blocked"},
      {"a tag left open at the end", "<html>@@<head"},
      {"an end tag first", "@@</p><head>"},
      {"a head past 64 KiB of white space", far + "<head>@@<body>"},
      {"a comment past 64 KiB", "<!--" + far + "-->@@<p>"},
      {"nothing but a doctype", "<!DOCTYPE html>@@"},
      // ISO-2022-JP reads the bytes after an escape otherwise: only those
      // before the first one count.
      {"an escape in a comment", "<!DOCTYPE html>@@<!--\x1b$B-->\x1b(B--><head>"},
      {"an escape in the html tag", "<!DOCTYPE html>@@<html lang=\"\x1b$B\"><head>"},
      {"an escape in a second comment", "<!DOCTYPE html><!-- a -->@@<!--\x1b$B-->\x1b(B--><head>"},
      {"an escape past the point", "<html><head>@@<title>\x1b$B</title>"},
      {"an escape in a comment with no doctype", "@@<!--\x1b$B-->\x1b(B--><head>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t want = c.page.find("@@");
    ASSERT_NE(want, std::string::npos);
    std::string page = c.page;
    page.erase(want, 2);
    EXPECT_EQ(insertionPoint(page), static_cast<long>(want));
  }
  // Where the elements would go ahead of a doctype, which may yet follow
  // as ISO-2022-JP reads the page, it stays as it came.
  for (const std::string page : {"<!DOCTYPE html SYSTEM \"\x1b$B>\x1b(B\"><head>",
                                 "<!--\x1b$B-->\x1b(B--><!DOC\x1b(JTYPE html><head>"}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(insertionPoint(page), -1);
    std::string body = page;
    EXPECT_FALSE(injectTags(body, "<x>"));
    EXPECT_EQ(body, page);
  }
  // The first part of a page too big to hold whole settles the point only
  // when a token that ends within it decides it.
  const struct {
    const char* name;
    std::string part;
    bool settled;
  } parts[] = {
      {"after a head tag", "<!DOCTYPE html><head><title>x</title>", true},
      {"before a title", "<!DOCTYPE html><title>x</title><p>", true},
      {"a comment cut short, a doctype may follow", "<!-- " + far, false},
      {"a head tag cut short", "<!DOCTYPE html><head", false},
      {"the title tag cut short", "<html><title", false},
      {"nothing but a doctype", "<!DOCTYPE html>", false},
      {"an escape before the point", "<!DOCTYPE html><!--\x1b$B--><p>", false},
  };
  for (const auto& c : parts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pointSettled(c.part), c.settled);
  }
  std::string body = "<html><head><title>t</title></head></html>";
  EXPECT_FALSE(injectTags(body, ""));
  EXPECT_TRUE(injectTags(body, "<x>"));
  EXPECT_EQ(body, "<html><head><x><title>t</title></head></html>");
}

// The tokenizer's raw content: only the element's own end tag ends it, and
// in a script not even that while "<!--<script" escapes it.
TEST(Inject, RawContentEnds) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> tags;  // start and end tags seen, in order
  };
  const Case cases[] = {
      {"title", "<title>a<b></title ><i>", {"title", "/title", "i"}},
      {"textarea", "<textarea></textareax></textarea><i>", {"textarea", "/textarea", "i"}},
      {"style", "<style>a</sty</style><i>", {"style", "/style", "i"}},
      {"script", "<script>if (a<b) x = '</scrip';</SCRIPT><i>", {"script", "/script", "i"}},
      {"escaped script", "<script><!--</script><i>", {"script", "/script", "i"}},
      {"double-escaped script", "<script><!--<script></script>x--></script><i>", {"script", "/script", "i"}},
      {"escaped and closed again", "<script><!--<script></script></script><i>", {"script", "/script", "i"}},
      {"escape ended by -->", "<script><!-- --></script><i>", {"script", "/script", "i"}},
      {"an empty escape", "<script><!--></script><i>", {"script", "/script", "i"}},
      {"plaintext", "<plaintext></plaintext><i>", {"plaintext"}},
      {"end tag with attributes", "<noscript><i></noscript a='>'><b>", {"noscript", "/noscript", "b"}},
      {"a script at the end", "<script>x", {"script"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    HTMLTokens tokens(c.page);
    for (MarkupToken t; tokens.next(&t);) {
      if (t.kind == MarkupToken::kStartTag) seen.push_back(t.name);
      if (t.kind == MarkupToken::kEndTag) seen.push_back("/" + t.name);
    }
    EXPECT_EQ(seen, c.tags);
  }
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
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'self'\">";
  const std::string given = "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src " + q + "self" + q +
                            " " + q + "nonce-N" + q + "\">";
  const Case cases[] = {
      {"before the head tag", "<html>" + meta + "<head>", "<html><x>" + given + "<head>"},
      {"single quotes, capitals, content first",
       "<META CONTENT='script-src https:' HTTP-EQUIV=content-security-policy><p>",
       "<x><META CONTENT=\"script-src https: " + q + "nonce-N" + q + "\" HTTP-EQUIV=content-security-policy><p>"},
      {"references decoded: unsafe-inline stays",
       "<meta http-equiv=\"content-security-policy\" content=\"script-src &#39;unsafe-inline&#x27;\"><head>",
       "<x><meta http-equiv=\"content-security-policy\" content=\"script-src &#39;unsafe-inline&#x27;\"><head>"},
      {"a reference we do not read leaves it", "<meta http-equiv=\"content-security-policy\" content=\"script-src &self;\"><head>",
       "<x><meta http-equiv=\"content-security-policy\" content=\"script-src &self;\"><head>"},
      {"in a comment", "<!--<meta http-equiv=\"content-security-policy\" content=\"script-src 'none'\">--><head>",
       "<!--<meta http-equiv=\"content-security-policy\" content=\"script-src 'none'\">--><head><x>"},
      {"another meta", "<meta name=\"description\" content=\"script-src 'none'\"><head>",
       "<x><meta name=\"description\" content=\"script-src 'none'\"><head>"},
      {"a comment opened in a title", "<head><title><!--</title>" + meta + "<title>-->",
       "<head><x><title><!--</title>" + given + "<title>-->"},
      {"after a long script in the head", "<head><script>" + std::string(70000, ' ') + "</script>" + meta,
       "<head><x><script>" + std::string(70000, ' ') + "</script>" + given},
      {"after the head's end tag", "<head></head>" + meta, "<head><x></head>" + given},
      {"in a script", "<head><script>'" + meta + "'</script>", "<head><x><script>'" + meta + "'</script>"},
      {"in the body, where it does not count", "<head></head><body>" + meta, "<head><x></head><body>" + meta},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = c.body;
    EXPECT_TRUE(injectTags(body, "<x>", "N"));
    EXPECT_EQ(body, c.want);
  }
  std::string body = cases[0].body;
  EXPECT_TRUE(injectTags(body, "<x>"));
  EXPECT_EQ(body, "<html><x>" + meta + "<head>") << "without a nonce the page's policy stays";
}

// Pages the elements go into in their own form, and pages left as they
// came: XHTML gets well-formed XML in the XHTML namespace, a UTF-16 page
// gets UTF-16 of its own byte order, with or without a byte-order mark.
TEST(Inject, PageForms) {
  const std::string tags = "<script type=\"text/javascript\" nonce=\"N\">if (a < b && c) x = ']]>';</script>";
  const std::string xmlTags = "<script xmlns=\"http://www.w3.org/1999/xhtml\" type=\"text/javascript\" nonce=\"N\">"
                              "<![CDATA[if (a < b && c) x = ']]]]><![CDATA[>';]]></script>";
  auto utf16 = [](std::string_view ascii, bool big) {
    std::string out;
    for (char c : ascii) {
      out += big ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string type, page, want;  // want empty: left as it came
  };
  const std::string xhtml = "<?xml version=\"1.0\"?>\n<!DOCTYPE html [ <!ENTITY gt2 \">\"> ]>\n"
                            "<html xmlns=\"http://www.w3.org/1999/xhtml\"><!-- <head> -->\n<head>";
  const std::string page16 = "<!DOCTYPE html><html><head><title>Alert</title>";
  const std::string pi16 = "<?xml version=\"1.0\"?><h:html xmlns:h=\"http://www.w3.org/1999/xhtml\"><h:head>";
  const Case cases[] = {
      {"XHTML", "application/xhtml+xml", xhtml + "<title>t</title>", xhtml + xmlTags + "<title>t</title>"},
      {"XHTML without a head", "application/xhtml+xml; charset=utf-8", "<html><body/></html>",
       "<html>" + xmlTags + "<body/></html>"},
      {"XHTML with a prefix", "application/xhtml+xml", "<h:html xmlns:h=\"x\" a='>'><h:head>",
       "<h:html xmlns:h=\"x\" a='>'><h:head>" + xmlTags},
      {"XHTML whose root holds nothing", "application/xhtml+xml", "<html/>", ""},
      {"UTF-16LE by its charset", "text/html; charset=utf-16le", utf16(page16, false),
       utf16("<!DOCTYPE html><html><head>" + tags + "<title>Alert</title>", false)},
      {"UTF-16BE by its charset", "text/html;charset=\"UTF-16BE\"", utf16(page16, true),
       utf16("<!DOCTYPE html><html><head>" + tags + "<title>Alert</title>", true)},
      {"UTF-16 by its label", "text/html; charset=unicode", utf16(page16, false),
       utf16("<!DOCTYPE html><html><head>" + tags + "<title>Alert</title>", false)},
      {"a byte-order mark wins over the charset", "text/html; charset=utf-8", "\xFF\xFE" + utf16(page16, false),
       "\xFF\xFE" + utf16("<!DOCTYPE html><html><head>" + tags + "<title>Alert</title>", false)},
      {"UTF-16 XHTML by its first character", "application/xhtml+xml", utf16(pi16, true),
       utf16(pi16 + xmlTags, true)},
      {"a non-ASCII character is no markup", "text/html; charset=utf-16le",
       utf16("<html>", false) + std::string("\x3C\x20", 2) + utf16("<head>", false),
       utf16("<html>", false) + utf16(tags, false) + std::string("\x3C\x20", 2) + utf16("<head>", false)},
      {"an encoding that shows nothing", "text/html; charset=iso-2022-kr", "<html><head>", ""},
      {"not a page type", "application/octet-stream", "<html><head>", ""},
      {"no type", "", "<html><head>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = c.page;
    EXPECT_EQ(injectTags(body, tags, "N", c.type), !c.want.empty());
    EXPECT_EQ(body, c.want.empty() ? c.page : c.want);
  }
  // Text beyond ASCII goes in as UTF-16, a character beyond the first
  // plane as two units.
  std::string body = utf16("<head>", false);
  EXPECT_TRUE(injectTags(body, "<b>\xE2\x80\x99\xF0\x9F\x98\x80</b>", "", "text/html; charset=utf-16le"));
  EXPECT_EQ(body, utf16("<head><b>", false) + std::string("\x19\x20\x3D\xD8\x00\xDE", 6) + utf16("</b>", false));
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
