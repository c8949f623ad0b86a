#include "internal/webproxy/warnings.h"

#include <gtest/gtest.h>
#include <regex>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/webproxy/proxy_testing.h"

namespace brisel::webproxy {
namespace {

const Time kT0 = Time::Unix(1'800'000'000);

TEST(Passes, IssueAndRedeem) {
  struct Case {
    const char* name;
    std::string redeemHost;
    std::chrono::seconds after;
    bool want;
  };
  const Case cases[] = {
      {"same host in time", "Site.test", std::chrono::seconds(60), true},
      {"at the last second", "site.test", std::chrono::seconds(30 * 60), true},
      {"one second late", "site.test", std::chrono::seconds(30 * 60 + 1), false},
      {"another host", "other.test", std::chrono::seconds(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dismissals d("");
    std::string token = d.issue("site.test", kScam, kT0);
    ASSERT_EQ(token.size(), 32u);
    auto got = d.redeem(c.redeemHost, token, kT0 + c.after);
    EXPECT_EQ(got.has_value(), c.want);
    if (c.want) {
      EXPECT_EQ(*got, kScam);
    }
    EXPECT_EQ(d.has("site.test", kScam), c.want);
    EXPECT_FALSE(d.has("site.test", kSignIn));
    EXPECT_FALSE(d.redeem("site.test", token, kT0 + std::chrono::seconds(2)));  // spent in every case
  }
  Dismissals d("");
  EXPECT_FALSE(d.redeem("site.test", "", kT0));
  EXPECT_FALSE(d.redeem("site.test", "00000000000000000000000000000000", kT0));
}

TEST(Passes, TokensAreCapped) {
  Dismissals d("");
  for (size_t i = 0; i < Dismissals::kMaxTokens; i++) ASSERT_FALSE(d.issue("a.test", kScam, kT0).empty());
  EXPECT_EQ(d.issue("a.test", kScam, kT0), "");
  // Once the first ones have run out, room is made again.
  EXPECT_FALSE(d.issue("a.test", kScam, kT0 + std::chrono::minutes(31)).empty());
}

TEST(Passes, KeptInTheirFile) {
  // The simulated machine is the one every test of this program shares.
  const std::string path = proxytest::Fixture().machine.Root() + "/passes-kept/page-warnings.json";
  {
    Dismissals d(path);
    ASSERT_TRUE(d.redeem("site.test", d.issue("site.test", kNewSite, kT0), kT0));
  }
  std::string text = ReadFile(path).value();
  EXPECT_TRUE(HasPrefix(text, "{\"site.test\":{\"new-site\":\""));
  EXPECT_FALSE(HasSuffix(text, "\n"));
  Dismissals again(path);
  EXPECT_TRUE(again.has("site.test", kNewSite));
  EXPECT_FALSE(again.has("site.test", kScam));

  struct Case {
    const char* name;
    std::string content;
  };
  const Case bad[] = {{"not JSON", "{"}, {"a list", "[1]"}, {"null", "null"}, {"bad time", R"({"a.test":{"scam":"x"}})"}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileAtomic(path, c.content));
    Dismissals d(path);
    EXPECT_FALSE(d.has("a.test", kScam));
    EXPECT_FALSE(d.has("site.test", kNewSite));
  }
}

TEST(Warnings, ScamExempt) {
  struct Case {
    const char* host;
    bool want;
  };
  const Case cases[] = {{"www.malwarebytes.com", true}, {"Norton.com.", true}, {"notnorton.com", false},
                        {"paypal.com", true}, {"support-call-now.test", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(scamExempt(c.host), c.want);
  }
}

TEST(Warnings, TagsCarryTheirValuesSafely) {
  std::string login = loginTag(R"([{"n":"PayPal","d":["paypal.com"],"k":["paypal"]}])", "N", "/p?t=1");
  EXPECT_TRUE(HasPrefix(login, "<script type=\"text/javascript\" nonce=\"N\">"));
  EXPECT_NE(login.find(R"(var brands = [{"n":"PayPal")"), std::string::npos);
  EXPECT_NE(login.find("var shown = \"/p?t=1\";"), std::string::npos);
  // Every placeholder is filled; the scripts' own "__proto__" is not one.
  EXPECT_FALSE(std::regex_search(login, std::regex("__[A-Z]+__")));
  std::string frame = scamTag("", "");
  EXPECT_NE(frame.find("var shown = \"\";"), std::string::npos);
  std::string site = newSiteTag("x</script>.test", Time::Unix(1700000000, 123456789), "N", "");
  EXPECT_NE(site.find("\"x\\u003c/script\\u003e.test\""), std::string::npos);
  EXPECT_NE(site.find("var registered = 1700000000123;"), std::string::npos);
}

}  // namespace
}  // namespace brisel::webproxy
