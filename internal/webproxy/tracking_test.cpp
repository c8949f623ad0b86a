#include "internal/webproxy/tracking.h"

#include <gtest/gtest.h>

#include "internal/base/text.h"

namespace brisel::webproxy {
namespace {

namespace http = boost::beast::http;

HTTPRequest Nav(std::string target, std::string dest = "document", std::string mode = "navigate",
                http::verb verb = http::verb::get) {
  HTTPRequest r{verb, target, 11};
  r.set("Host", "Shop.test");
  if (!dest.empty()) r.set("Sec-Fetch-Dest", dest);
  if (!mode.empty()) r.set("Sec-Fetch-Mode", mode);
  return r;
}

TEST(Tracking, CleanQuery) {
  struct Case {
    const char* name;
    std::string query, want;
    bool changed;
  };
  const Case cases[] = {
      {"campaign and id", "utm_source=mail&id=7", "id=7", true},
      {"only fbclid", "fbclid=abc", "", true},
      {"capitals", "UTM_Source=x&a=1", "a=1", true},
      {"escaped underscore", "utm%5Fsource=x&a=1", "a=1", true},
      {"key without value", "a=1&fbclid", "a=1", true},
      {"empty parts stay", "a=1&&gclid=2&", "a=1&&", true},
      {"semicolon is no separator", "a=1;gclid=2", "a=1;gclid=2", false},
      {"nothing to remove", "q=shoes&page=2", "q=shoes&page=2", false},
      {"empty", "", "", false},
      {"broken escape read as written", "utm_%zz=1", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [got, changed] = cleanQuery(c.query);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(changed, c.changed);
  }
  EXPECT_TRUE(isTrackingParam("_openstat"));
  EXPECT_FALSE(isTrackingParam("utm"));
}

TEST(Tracking, RedirectsNavigationsOnly) {
  struct Case {
    const char* name;
    HTTPRequest req;
    std::optional<std::string> want;
  };
  Case cases[] = {
      {"navigation", Nav("/p?utm_source=mail&id=7"), "/p?id=7"},
      {"every parameter removed", Nav("/p?fbclid=1"), "/p"},
      {"empty path", Nav("?gclid=1"), "/"},
      {"double slash path", Nav("//evil.test/x?gclid=1"), "/.//evil.test/x"},
      {"backslash path", Nav("/\\evil.test?gclid=1"), "/./\\evil.test"},
      {"frame", Nav("/p?gclid=1", "iframe"), std::nullopt},
      {"xhr", Nav("/p?gclid=1", "empty", "cors"), std::nullopt},
      {"post", Nav("/p?gclid=1", "document", "navigate", http::verb::post), std::nullopt},
      {"clean already", Nav("/p?id=1"), std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParamCleaner cleaner;
    EXPECT_EQ(cleaner.redirect(c.req, Time::Unix(1000)), c.want);
  }
}

TEST(Tracking, LoopGuardLetsASiteInsistForFiveSeconds) {
  ParamCleaner cleaner;
  HTTPRequest r = Nav("/p?utm_source=x");
  const Time t0 = Time::Unix(1000);
  EXPECT_EQ(cleaner.redirect(r, t0), "/p");
  EXPECT_EQ(cleaner.redirect(r, t0 + std::chrono::milliseconds(4999)), std::nullopt);
  EXPECT_EQ(cleaner.redirect(r, t0 + std::chrono::seconds(5)), "/p");
  HTTPRequest other = r;
  other.set("Host", "other.test");
  EXPECT_EQ(cleaner.redirect(other, t0 + std::chrono::seconds(5)), "/p");  // the key holds the host
}

TEST(Tracking, RedirectAnswer) {
  std::string a = cleanRedirect("/p?id=7", false);
  EXPECT_TRUE(HasPrefix(a, "HTTP/1.1 307 "));
  EXPECT_NE(a.find("Location: /p?id=7\r\n"), std::string::npos);
  EXPECT_NE(a.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_TRUE(HasSuffix(a, "Content-Length: 0\r\n\r\n"));
}

TEST(Bait, Answers) {
  struct Case {
    const char* name;
    std::string host, target, source, origin;
    http::verb verb;
    std::vector<std::string> wantHas;  // empty: not answered
    std::string wantBody;
  };
  const Case cases[] = {
      {"ad status script", "static.doubleclick.net", "/instream/ad_status.js", "www.youtube.com", "", http::verb::get,
       {"Content-Type: text/javascript\r\n", "Cache-Control: public, max-age=900\r\n", "Access-Control-Allow-Origin: *\r\n",
        "Cross-Origin-Resource-Policy: cross-origin\r\n", "Timing-Allow-Origin: *\r\n", "Content-Length: 29\r\n"},
       "window.google_ad_status = 1;\n"},
      {"ad id with origin", "googleads.g.doubleclick.net", "/pagead/id?x=1", "m.youtube.com", "https://m.youtube.com",
       http::verb::get,
       {"Access-Control-Allow-Origin: https://m.youtube.com\r\n", "Access-Control-Allow-Credentials: true\r\n",
        "Content-Type: application/json; charset=ISO-8859-1\r\n", "Content-Length: 24\r\n"},
       ")]}'\n\n{\"id\":\"\",\"type\":4}"},
      {"ad id head", "googleads.g.doubleclick.net", "/pagead/id", "www.youtube-nocookie.com", "", http::verb::head,
       {"Cache-Control: no-cache, no-store, must-revalidate\r\n", "Content-Length: 24\r\n"}, ""},
      {"other site asks", "static.doubleclick.net", "/instream/ad_status.js", "news.test", "", http::verb::get, {}, ""},
      {"other path", "static.doubleclick.net", "/instream/other.js", "www.youtube.com", "", http::verb::get, {}, ""},
      {"post", "googleads.g.doubleclick.net", "/pagead/id", "www.youtube.com", "", http::verb::post, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPRequest r{c.verb, c.target, 11};
    if (!c.origin.empty()) r.set("Origin", c.origin);
    adfilter::Request d;
    d.Host = c.host;
    d.SourceHost = c.source;
    std::string a = answerBait(r, d, false);
    if (c.wantHas.empty()) {
      EXPECT_EQ(a, "");
      continue;
    }
    EXPECT_TRUE(HasPrefix(a, "HTTP/1.1 200 "));
    for (const auto& h : c.wantHas) EXPECT_NE(a.find(h), std::string::npos) << h;
    EXPECT_TRUE(HasSuffix(a, "\r\n\r\n" + c.wantBody));
    if (c.origin.empty()) {
      EXPECT_EQ(a.find("Allow-Credentials"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace brisel::webproxy
