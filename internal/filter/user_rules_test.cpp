#include "internal/filter/user_rules.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/testsupport/result.h"

namespace brisel::filter {
namespace {

const std::string kSample = "*://*.example.com/*";

TEST(UserRules, ParseAccepted) {
  struct Case {
    std::string name, line, kind, host, note;
  };
  const std::vector<Case> cases = {
      {"upper case, trailing dot, blanks", "  Example.COM.  ", "suffix", "example.com", ""},
      {"leading star dot", "*.example.com", "suffix", "example.com", ""},
      {"match pattern host", "*://example.com/*", "host", "example.com", ""},
      {"match pattern suffix, empty path", "*://*.example.com/", "suffix", "example.com", ""},
      {"empty scheme", "://example.com/", "host", "example.com", ""},
      {"https scheme note", "https://example.com/*", "host", "example.com",
       "the https:// part is ignored \u2014 this covers every protocol, because DNS blocks a "
       "name rather than a connection"},
      {"capital scheme, single label", "HTTP://Printer/*", "host", "printer",
       "\"printer\" is a single label rather than a domain, so it matches only a bare printer "
       "and nothing under it; the http:// part is ignored \u2014 this covers every protocol, "
       "because DNS blocks a name rather than a connection"},
      {"single word", "printer", "suffix", "printer",
       "\"printer\" is a single label rather than a domain, so it matches only a bare printer "
       "and nothing under it"},
      {"regex", "/ads/", "regex", "", ""},
      {"regex with class and flags", "/^ads[0-9]+\\.example\\.com$/ii", "regex", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseRule(c.line);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->Kind, c.kind);
    EXPECT_EQ(r->Host, c.host);
    EXPECT_EQ(r->Note, c.note);
    EXPECT_EQ(r->Text, std::string(TrimSpace(c.line)));
    EXPECT_EQ(r->Re != nullptr, c.kind == "regex");
  }
}

TEST(UserRules, ParseRefused) {
  struct Case {
    std::string name, line, err;
  };
  const std::string controlMsg = "a rule cannot contain line breaks or other control characters";
  const std::string pathMsg =
      "a path cannot be matched: DNS resolves a hostname and never sees the rest of a URL. Use "
      "the domain on its own";
  const std::vector<Case> cases = {
      {"empty", "   ", "the rule is empty"},
      {"too long", std::string(509, 'a') + ".com",
       "the rule is 513 characters, longer than the 512 allowed"},
      {"regex not closed", "/ads",
       "a regular expression has to be closed with a second /, for example /example\\.(com|org)/"},
      {"regex empty", "//", "the regular expression is empty"},
      {"regex empty with flag", "//i", "the regular expression is empty"},
      {"unknown flag", "/ads/g",
       "unknown flag \"g\" after the closing /; only i (ignore case) is supported"},
      {"flag checked before compiling", "/(ads/ig",
       "unknown flag \"g\" after the closing /; only i (ignore case) is supported"},
      {"matches everything", "/.*/",
       "this expression matches every hostname, which would block or allow the whole internet. "
       "Anchor it to the names you mean, for example /^(.*\\.)?example\\.com$/"},
      {"pattern without path", "https://example.com",
       "a match pattern needs a path, even if it is just /*, for example " + kSample},
      {"pattern with a path", "*://example.com/ads/*",
       "the path /ads/* cannot be matched: DNS resolves a hostname and never sees the rest of a "
       "URL. Drop it to /* to cover the whole site, or leave this rule to a browser extension"},
      {"pattern host star", "*://*/*",
       "a host of * would match every site on the internet; name a domain"},
      {"pattern host empty", "https:///",
       "a host of * would match every site on the internet; name a domain"},
      {"domain with path", "example.com/ads", pathMsg},
      {"star inside", "ads.*.example.com",
       "a * is only allowed as the leading *. of a match pattern, for example " + kSample},
      {"inner blank", "ads example.com", "a hostname cannot contain spaces"},
      {"inner tab", "ads\texample.com", "a hostname cannot contain spaces"},
      {"inner line break", "a\nb", controlMsg},
      {"escape sequence", "x\x01y\x1b[31mz", controlMsg},
      {"delete", "ads\x7f.example.com", controlMsg},
      {"C1 control", "ads\xc2\x9b.example.com", controlMsg},
      {"C1 control as a lone byte", "ads\x9b.example.com", controlMsg},
      {"C1 control as a lone byte after a whole character", "caf\xc3\xa9\x85.example.com", controlMsg},
      {"line break in a pattern", "*://a\rb/*", controlMsg},
      {"line break in an expression", "/ads\n\\.example/", controlMsg},
      {"star dot alone", "*.", "no hostname in the rule"},
      {"pattern star dot host", "*://*./*", "no hostname in the rule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ExpectOkOrError(ParseRule(c.line), c.err);
  }
}

TEST(UserRules, LengthLimitIsInclusive) {
  const std::string ok = std::string(508, 'a') + ".com";
  ASSERT_EQ(ok.size(), 512u);
  EXPECT_TRUE(ParseRule(ok).has_value());
  EXPECT_TRUE(ParseRule("  " + ok + "  ").has_value());  // blanks do not count
}

TEST(UserRules, TitleRulesShareOneError) {
  for (const std::string line : {"title/Casino", "TITLE/x", "  Title/anything  "}) {
    SCOPED_TRACE(line);
    auto r = ParseRule(line);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(Is(r.error(), ErrTitleRule));
    EXPECT_EQ(r.error().Message(), ErrTitleRule.text);
  }
}

TEST(UserRules, CompileErrorIsWrapped) {
  auto r = ParseRule("/(ads/");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("the regular expression does not compile: "))
      << r.error().Message();
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_EQ(r.error().Cause()->Message(), "missing ): (ads");
}

TEST(UserRules, Matches) {
  struct Case {
    std::string name, rule, host;
    bool want;
  };
  const std::vector<Case> cases = {
      {"suffix matches itself", "Example.COM.", "example.com", true},
      {"suffix matches below", "example.com", "a.b.example.com", true},
      {"suffix needs a dot boundary", "example.com", "badexample.com", false},
      {"host does not match below", "*://example.com/*", "www.example.com", false},
      {"host matches itself", "*://example.com/*", "example.com", true},
      {"regex finds letters", "/ads/", "myads.example.org", true},
      {"capitals never match normalised names", "/ADS/", "ads.example.org", false},
      {"i flag ignores case", "/ADS/i", "ads.example.org", true},
      {"anchored regex", "/^ads[0-9]+\\.example\\.com$/", "ads12.example.com", true},
      {"anchored regex misses", "/^ads[0-9]+\\.example\\.com$/", "x.ads12.example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseRule(c.rule);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->Matches(c.host), c.want);
  }
  Rule odd;
  odd.Kind = "other";
  EXPECT_FALSE(odd.Matches("x"));
}

TEST(UserRules, Describe) {
  struct Case {
    std::string name, rule, want;
  };
  const std::vector<Case> cases = {
      {"host", "https://Example.com/", "example.com exactly, not its subdomains"},
      {"suffix", "*.example.com", "example.com and everything under it"},
      {"regex", "/ads/", "any hostname matching ads"},
      {"regex with flag", "/ads/i", "any hostname matching (?i)ads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseRule(c.rule)->Describe(), c.want);
  }
  Rule odd;
  odd.Kind = "other";
  odd.Text = "raw";
  EXPECT_EQ(odd.Describe(), "raw");
}

TEST(UserRules, ParseRulesCollectsProblems) {
  auto got = ParseRules({"", "   ", "example.com/", "example.org"});
  ASSERT_EQ(got.rules.size(), 1u);
  EXPECT_EQ(got.rules[0].Host, "example.org");
  ASSERT_EQ(got.problems.size(), 1u);
  EXPECT_EQ(got.problems[0].Text, "example.com/");
  EXPECT_EQ(got.problems[0].Message(),
            "\"example.com/\": a path cannot be matched: DNS resolves a hostname and never sees "
            "the rest of a URL. Use the domain on its own");
  // The problem keeps the line exactly as passed.
  auto padded = ParseRules({"  bad/path  "});
  ASSERT_EQ(padded.problems.size(), 1u);
  EXPECT_EQ(padded.problems[0].Text, "  bad/path  ");
}

TEST(UserRules, TierMatch) {
  struct Case {
    std::string name;
    std::vector<std::string> block, allow;
    std::string host, rule;
    int64_t list;
    std::string action;
  };
  const std::vector<Case> cases = {
      {"allow suffix beats block suffix",
       {"ads.example.com"},
       {"example.com"},
       "ads.example.com",
       "@@||example.com^",
       1001,
       "allow"},
      {"longest suffix",
       {"example.com", "ads.example.com"},
       {},
       "x.ads.example.com",
       "||ads.example.com^",
       1000,
       "block"},
      {"block host",
       {"*://tracker.example.com/*"},
       {},
       "tracker.example.com",
       "|tracker.example.com^",
       1000,
       "block"},
      {"host misses below",
       {"*://tracker.example.com/*"},
       {},
       "a.tracker.example.com",
       "",
       0,
       "none"},
      {"allow host",
       {"example.com"},
       {"*://www.example.com/*"},
       "www.example.com",
       "@@|www.example.com^",
       1001,
       "allow"},
      {"block regex", {"/^ads[0-9]/"}, {}, "ads7.example.net", "/^ads[0-9]/", 1000, "block"},
      {"allow regex beats block host",
       {"*://ads7.example.net/*"},
       {"/ads[0-9]/"},
       "ads7.example.net",
       "@@/ads[0-9]/",
       1001,
       "allow"},
      {"first expression in list order",
       {"/track/", "/ads/"},
       {},
       "ads.track.example",
       "/track/",
       1000,
       "block"},
      {"exact before suffix before regex",
       {"/ads/", "ads.example.com", "*://ads.example.com/*"},
       {},
       "ads.example.com",
       "|ads.example.com^",
       1000,
       "block"},
      {"nothing", {"example.com"}, {"example.org"}, "example.net", "", 0, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UserTier t = newUserTier(c.block, c.allow);
    const UserMatch m = t.match(c.host);
    EXPECT_EQ(m.rule, c.rule);
    EXPECT_EQ(m.list, c.list);
    EXPECT_EQ(m.action, c.action);
  }
}

TEST(UserRules, TierCountsAndDuplicates) {
  const UserTier t = newUserTier({"example.com", "*.example.com", "/ads/", "/ads/", "bad/x", ""},
                                 {"*://www.example.org/*"});
  EXPECT_EQ(t.block.suffixes.size(), 1u);  // duplicates collapse
  EXPECT_EQ(t.block.regexes.size(), 2u);   // duplicate expressions stay
  EXPECT_EQ(t.Len(), 4u);
  const UserTier empty = newUserTier({}, {});
  EXPECT_EQ(empty.Len(), 0u);
  EXPECT_EQ(Len(nullptr), 0u);
  EXPECT_EQ(empty.match("example.com").action, "none");
}

TEST(UserRules, CatastrophicExpressionIsLinear) {
  // A backtracking engine needs 2^n steps for this pattern on a run of a's
  // with no final match; RE2 answers at once.
  const UserTier t = newUserTier({"/^(a+)+$/", "/(x+x+)+y/"}, {});
  const std::string name = std::string(200, 'a') + "!.example";
  const std::string xs = std::string(200, 'x') + ".example";
  EXPECT_EQ(t.match(name).action, "none");
  EXPECT_EQ(t.match(xs).action, "none");
  EXPECT_EQ(t.match("aaaa").action, "block");
}

TEST(UserRules, NormalizeHost) {
  EXPECT_EQ(normalizeHost("  WWW.Example.COM.  "), "www.example.com");
  EXPECT_EQ(normalizeHost("a.."), "a.");
  EXPECT_EQ(normalizeHost(" . "), "");
}

}  // namespace
}  // namespace brisel::filter
