#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "internal/adfilter/adfilter.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::adfilter {
namespace {

// An engine from lists given as text, keyed by list id.
std::unique_ptr<Engine> EngineOfLists(const std::map<int, std::string>& lists) {
  Builder b;
  for (const auto& [id, text] : lists) {
    std::istringstream in(text);
    EXPECT_TRUE(b.AddList(in, id));
  }
  return b.Build();
}

Request Script(std::string_view url, std::string_view page) {
  Request r;
  r.URL = url;
  r.Type = ReqScript;
  r.SourceHost = page;
  r.ThirdParty = true;
  return r;
}

Request Document(std::string_view url) {
  Request r;
  r.URL = url;
  r.Type = ReqDocument;
  return r;
}

TEST(Engine, Verdicts) {
  struct Case {
    const char* name;
    std::string rules;
    Request req;
    bool blocked;
    std::string_view rule;
    CosmeticOption cosmetic = 3;
  };
  const Case cases[] = {
      {"nothing", "! only a comment\n\n", Script("https://t.com/x.js", "p.com"), false, ""},
      {"host rule", "||t.com^\n", Script("https://T.com/x.js", "p.com"), true, "||t.com^"},
      {"exception wins", "||t.com^\n@@||t.com^\n", Script("https://t.com/x", "p.com"), false, "@@||t.com^"},
      {"important beats exception", "||t.com^$important\n@@||t.com^\n", Script("https://t.com/x", "p.com"),
       true, "||t.com^$important"},
      {"important exception", "||t.com^$important\n@@||t.com^$important\n",
       Script("https://t.com/x", "p.com"), false, "@@||t.com^$important"},
      {"document exception", "||t.com^\n@@||p.com^$document\n", Script("https://t.com/x", "p.com"), false,
       "@@||p.com^$document", 0},
      {"document exception, the page itself", "||p.com^$document\n@@||p.com^$document\n",
       Document("https://p.com/"), false, "@@||p.com^$document", 0},
      {"everything on a site", "||t.com^\n@@$document,domain=p.com\n", Script("https://t.com/x", "p.com"),
       false, "@@$document,domain=p.com", 0},
      {"generichide", "@@||p.com^$generichide\n", Script("https://t.com/x", "p.com"), false, "", 2},
      {"generichide and specifichide", "@@||p.com^$generichide,specifichide\n",
       Script("https://t.com/x", "p.com"), false, "", 0},
      {"specifichide", "@@||p.com^$specifichide\n", Script("https://t.com/x", "p.com"), false, "", 1},
      {"elemhide", "@@||p.com^$elemhide\n", Script("https://t.com/x", "p.com"), false, "", 0},
      {"genericblock", "-ad-banner-\n@@||p.com^$genericblock\n",
       Script("https://t.com/-ad-banner-.js", "p.com"), false, ""},
      {"genericblock spares site rules", "-ad-banner-$domain=p.com\n@@||p.com^$genericblock\n",
       Script("https://t.com/-ad-banner-.js", "p.com"), true, "-ad-banner-$domain=p.com"},
      {"gram rule", "/adframe/\n", Script("https://t.com/x/adframe/1", "p.com"), true, "/adframe/"},
      {"short rule", "/ad.\n", Script("https://t.com/ad.js", "p.com"), true, "/ad."},
      {"regex rule", "/banner[0-9]+/\n", Script("https://t.com/BANNER12.gif", "p.com"), true,
       "/banner[0-9]+/"},
      {"no top-level load", "||t.com^\n", Document("https://t.com/"), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = EngineOfLists({{1, c.rules}});
    MatchResult r = e->Match(c.req);
    EXPECT_EQ(r.Blocked, c.blocked);
    EXPECT_EQ(r.Rule, c.rule);
    EXPECT_EQ(r.List, c.rule.empty() ? 0 : 1);
    EXPECT_EQ(r.Cosmetic, c.cosmetic);
  }
}

TEST(Engine, BadfilterAcrossLists) {
  auto e = EngineOfLists({{1, "||t.com^$script,3p\n||t.com^$script,3p\n||u.com^\n"}, {2, "||t.com^$3p,script,badfilter\n"}});
  EXPECT_FALSE(e->Match(Script("https://t.com/x.js", "p.com")).Blocked);
  EXPECT_TRUE(e->Match(Script("https://u.com/x.js", "p.com")).Blocked);
  Stats s = e->Stats();
  EXPECT_EQ(s.Cancelled, 2);
  EXPECT_EQ(s.Network, 1);
}

TEST(Engine, HostBlocked) {
  struct Case {
    const char* name;
    std::string rules;
    const char* host;
    bool want;
  };
  const Case cases[] = {
      {"host rule", "||t.com^\n", "t.com", true},
      {"subdomain", "||t.com^\n", "a.t.com.", true},
      {"case", "||t.com^\n", "A.T.COM", true},
      {"exception on the host", "||t.com^\n@@||t.com^$generichide\n", "t.com", false},
      {"exception on a parent", "||a.t.com^\n@@||t.com^\n", "x.a.t.com", false},
      {"third-party only", "||t.com^$third-party\n", "t.com", false},
      {"path", "||t.com/ads^\n", "t.com", false},
      {"end anchor", "||t.com|\n", "t.com", true},
      {"all types", "||t.com^$all\n", "t.com", true},
      {"empty", "||t.com^\n", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EngineOfLists({{1, c.rules}})->HostBlocked(c.host), c.want);
  }
  auto e = EngineOfLists({{1, "||t.com^\n@@||t.com^$generichide\n"}});
  EXPECT_TRUE(e->Match(Script("https://t.com/x.js", "p.com")).Blocked);
}

// A host written with its root dot is the same host: no rule that names it,
// with or without conditions, may be escaped by the dot.
TEST(Engine, HostWithTrailingDot) {
  struct Case {
    const char* name;
    std::string rules;
    Request req;
  };
  Request given = Script("https://t.com/x.js", "p.com");
  given.Host = "t.com.";
  Request dottedPage = Script("https://t.com/x.js", "p.com.");
  const Case cases[] = {
      {"third-party", "||t.com^$third-party\n", Script("https://t.com./x.js", "p.com")},
      {"script", "||t.com^$script\n", Script("https://t.com./x.js", "p.com")},
      {"path", "||t.com/x.js\n", Script("https://t.com./x.js", "p.com")},
      {"port and case", "||t.com^$script\n", Script("https://T.COM.:8443/x.js", "p.com")},
      {"subdomain", "||t.com^$third-party\n", Script("https://a.t.com./x.js", "p.com")},
      {"host given with its dot", "||t.com^$script,denyallow=u.com\n", given},
      {"page with its dot", "||t.com^$domain=p.com\n", dottedPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = EngineOfLists({{1, c.rules}});
    EXPECT_TRUE(e->Match(c.req).Blocked);
  }
  // The page's own exception still holds for its dotted address.
  auto e = EngineOfLists({{1, "||t.com^\n@@||p.com^$document\n"}});
  EXPECT_FALSE(e->Match(Document("https://p.com./")).Blocked);
  EXPECT_EQ(e->Match(Document("https://p.com./")).Cosmetic, 0);
  Request fromPage = Script("https://t.com/x.js", "p.com.");
  fromPage.SourceURL = "https://p.com./a";
  EXPECT_FALSE(e->Match(fromPage).Blocked);
}

TEST(Engine, FillsHost) {
  // $denyallow tests the filled host: no port, no user part, lower case.
  auto e = EngineOfLists({{1, "/track.$denyallow=ok.com\n"}});
  EXPECT_FALSE(e->Match(Script("https://u:p@OK.com:8443/track.js", "p.com")).Blocked);
  EXPECT_TRUE(e->Match(Script("https://u:p@no.com:8443/track.js", "p.com")).Blocked);
}

TEST(Engine, Stats) {
  auto e = EngineOfLists({{1, "! c\n[Adblock]\n||a.com^\n@@||b.com^$document,script\n##.ad\n##.ad\n##+js(x)\n||c.com^$csp=x\n"}});
  Stats s = e->Stats();
  EXPECT_EQ(s.Network, 3);
  EXPECT_EQ(s.Cosmetic, 2);
  EXPECT_EQ(s.Skipped, 2);
  EXPECT_EQ(s.Cancelled, 0);
}

class LoadFilesTest : public testsupport::TempDirTest {};

TEST_F(LoadFilesTest, Errors) {
  auto none = LoadFiles({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no filter lists");
  std::string missing = Path("missing.txt");
  auto r = LoadFiles({{1, missing}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("reading rule list \"" + missing + "\": ")) << r.error().Message();

  std::string good = Path("good.txt");
  std::ofstream(good) << "||t.com^\r\n##.ad";
  auto ok = LoadFiles({{7, good}});
  ASSERT_TRUE(ok) << ok.error().Message();
  MatchResult m = (*ok)->Match(Script("https://t.com/", "p.com"));
  EXPECT_TRUE(m.Blocked);
  EXPECT_EQ(m.List, 7);
  EXPECT_EQ((*ok)->Stats().Cosmetic, 1);

  std::string huge = Path("huge.txt");
  std::ofstream(huge) << std::string(5 << 20, 'a') << "\n";
  auto tooLong = LoadFiles({{1, huge}});
  ASSERT_FALSE(tooLong);
  EXPECT_NE(tooLong.error().Message().find("line too long"), std::string::npos);
}

}  // namespace
}  // namespace brisel::adfilter
