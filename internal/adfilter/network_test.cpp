#include <gtest/gtest.h>

#include "internal/adfilter/index.h"
#include "internal/adfilter/rules.h"

namespace brisel::adfilter {
namespace {

struct Parsed {
  Arena arena;
  std::deque<DomainList> domains;
  std::deque<RuleExtra> extras;
  std::deque<std::unique_ptr<RE2>> regexes;
  ParseStore store{arena, domains, extras, regexes};
  ParsedNet p;
  bool ok = false;
  explicit Parsed(std::string_view line) { ok = parseNetwork(arena.Copy(line), 1, store, &p); }
};

TEST(NetworkRule, Parse) {
  struct Case {
    const char* line;
    bool ok;
    bool exception = false;
    RequestType types = 0;
    uint8_t page = 0;
    const char* hostKey = nullptr;  // checked when given
    uint8_t party = 0;
  };
  const Case cases[] = {
      {"||ads.example.com^", true, false, 4094, 0, "ads.example.com"},
      {"||ads.example.com", true, false, 4094, 0, ""},
      {"||ads.example.com|", true, false, 4094, 0, "ads.example.com"},
      {"@@||ads.example.com^$document", true, true, 1, 1, "ads.example.com"},
      {"@@||ads.example.com^$elemhide", true, true, 0, 2, "ads.example.com"},
      {"||ads.example.com^$elemhide", false},
      {"||x.example.com^$popup", false},
      {"||x.example.com^$popup,script", true, false, 4},
      {"||x.example.com^$~script", true, false, 4090},
      {"||x.example.com^$script,~image", true, false, 4},
      {"||x.example.com^$~all", false},
      {"||x.example.com^$all", true, false, 4095},
      {"||x.example.com^$~domain=a.com", false},
      {"||x.example.com^$domain", false},
      {"||x.example.com^$domain=a.com/b", false},
      {"||x.example.com^$domain=a.com,b.com", true, false, 4094, 0, "x.example.com"},  // all pattern
      {"/[/", false},
      {"||x.example.com^$3p", true, false, 4094, 0, "x.example.com", 2},
      {"||x.example.com^$~third-party", true, false, 4094, 0, "x.example.com", 1},
      {"||x.example.com^$_", true, false, 4094},
      {"||x.example.com^$__", false},
      {"||x.example.com^$csp=script-src 'none'", false},
      {"||x.example.com^$removeparam=utm", false},
      {"||x.example.com^$script=x", true, false, 4},
      {"||x.example.com^$popunder,script", false},
      {"@@||x.example.com^$generichide,script", true, true, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Parsed p(c.line);
    ASSERT_EQ(p.ok, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p.p.rule.exception, c.exception);
    EXPECT_EQ(p.p.rule.types, c.types);
    EXPECT_EQ(p.p.rule.page, c.page);
    if (c.hostKey != nullptr) {
      EXPECT_EQ(p.p.rule.pat.hostKey(), std::string_view(c.hostKey));
    }
    EXPECT_EQ(p.p.rule.party, c.party);
  }
}

TEST(NetworkRule, OptionsAndKeys) {
  Parsed dollar("foo$");
  ASSERT_TRUE(dollar.ok);
  EXPECT_EQ(dollar.p.rule.pat.body, "foo$");
  Parsed re("/ad\\d+$/");
  ASSERT_TRUE(re.ok);
  EXPECT_NE(re.p.rule.pat.re, nullptr);
  Parsed reOpt("/ad\\d+/$script");
  ASSERT_TRUE(reOpt.ok);
  EXPECT_EQ(reOpt.p.rule.types, ReqScript);
  Parsed methods("||x.example.com^$method=get|~post");
  ASSERT_TRUE(methods.ok);
  ASSERT_NE(methods.p.rule.extra, nullptr);
  EXPECT_EQ(methods.p.rule.extra->methods, std::vector<std::string_view>{"GET"});
  EXPECT_EQ(methods.p.rule.extra->notMethods, std::vector<std::string_view>{"POST"});
  Parsed imp("||x.example.com^$~important");
  EXPECT_TRUE(imp.p.rule.important);
  Parsed bad("||x.example.com^$~badfilter");
  EXPECT_TRUE(bad.p.badfilter);

  Parsed a("||x.example.com^$script,3p"), b("||x.example.com^$3p,script,badfilter"),
      c("||x.example.com^$Script,3p");
  EXPECT_EQ(a.p.key, "||x.example.com^$3p,script");
  EXPECT_EQ(a.p.key, b.p.key);
  EXPECT_NE(a.p.key, c.p.key);
  EXPECT_EQ(Parsed("@@||x.example.com^").p.key, "@@||x.example.com^");
}

TEST(NetworkRule, Match) {
  struct Case {
    const char* rule;
    const char* url;
    bool want;
  };
  const Case cases[] = {
      {"||ads.example.com^", "https://ads.example.com/x.js", true},
      {"||ads.example.com^", "https://cdn.ads.example.com/x.js", true},
      {"||ads.example.com^", "https://badads.example.com/x.js", false},
      {"||ads.example.com^", "https://ads.example.com:8080/", true},
      {"||ads.example.com^", "https://ads.example.com", true},
      {"||ads.example.com^", "https://ads.example.com.evil.net/", false},
      {"||.example.com^", "https://ads.example.com/", false},
      {"|https://a.com/", "https://a.com/x", true},
      {"|https://a.com/", "http://x/?https://a.com/", false},
      {"x.js|", "https://a.com/x.js", true},
      {"x.js|", "https://a.com/x.js?1", false},
      {"ad*|", "https://a.com/ad/more", true},
      {"a*b", "xaxxbx", true},
      {"a*b", "xbxa", false},
      {"|a*b|", "axxb", true},
      {"|a*b|", "axxbx", false},
      {"/ab/", "https://x.com/AB", true},
      {"/ab/$match-case", "https://x.com/AB", false},
      {"", "https://x.com/", true},
      {"*", "https://x.com/", true},
      {"|", "https://x.com/", true},
      {"||", "https://x.com/", true},
      {"example^", "https://example.com/", false},
      {"example^", "https://x.com/example?", true},
      {"example^", "https://x.com/example-1", false},
      {"example^", "https://x.com/example_1", false},
      {"example^", "https://x.com/example%20", false},
      {"/banner/*/img^", "https://x.com/banner/foo/img", true},
      {"/banner/*/img^", "https://x.com/banner/foo/imgx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " " + c.url);
    Parsed p(c.rule);
    ASSERT_TRUE(p.ok);
    std::string lower(c.url);
    if (!p.p.rule.matchCase) {
      for (char& ch : lower) ch = LowerByte(ch);
    }
    size_t hs, he;
    hostSpan(lower, &hs, &he);
    EXPECT_EQ(p.p.rule.pat.match(lower, hs, he), c.want);
  }
}

Request Req(std::string_view host, RequestType type, std::string_view page = "", bool third = false,
            std::string_view method = "") {
  Request r;
  r.Host = host;
  r.Type = type;
  r.SourceHost = page;
  r.ThirdParty = third;
  r.Method = method;
  return r;
}

TEST(NetworkRule, Conditions) {
  struct Case {
    const char* rule;
    Request req;
    bool want;
  };
  const Case cases[] = {
      {"||t.com^$denyallow=x.com", Req("x.com", ReqScript), false},
      {"||t.com^$denyallow=x.com", Req("a.x.com", ReqScript), false},
      {"||t.com^$denyallow=x.com", Req("ax.com", ReqScript), true},
      {"||t.com^$method=get|~post", Req("t.com", ReqScript), true},
      {"||t.com^$method=get|~post", Req("t.com", ReqScript, "", false, "post"), false},
      {"||t.com^$method=~post", Req("t.com", ReqScript, "", false, "Post"), false},
      {"||t.com^$3p", Req("t.com", ReqScript), false},
      {"||t.com^$3p", Req("t.com", ReqScript, "", true), true},
      {"||t.com^$domain=a.com", Req("t.com", ReqScript), false},
      {"||t.com^$domain=a.com", Req("t.com", ReqScript, "www.a.com"), true},
      {"||t.com^$domain=~a.com", Req("t.com", ReqScript), true},
      {"||t.com^", Req("t.com", ReqDocument), false},
      {"||t.com^$script", Req("t.com", ReqImage), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Parsed p(c.rule);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.p.rule.appliesTo(c.req, c.req.Host), c.want);
  }
}

TEST(NetworkRule, HostSpan) {
  struct Case {
    const char* url;
    const char* host;
  };
  const Case cases[] = {
      {"https://user:pw@Host.com:443/x", "Host.com"},
      {"http://[::1]:80/", "[::1]"},
      {"https://a.com?q", "a.com"},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    size_t hs, he;
    hostSpan(c.url, &hs, &he);
    EXPECT_EQ(std::string_view(c.url).substr(hs, he - hs), c.host);
  }
}

}  // namespace
}  // namespace brisel::adfilter
