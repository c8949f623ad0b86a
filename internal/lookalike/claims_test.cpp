#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/lookalike/lookalike.h"

namespace brisel::lookalike {
namespace {

using json = nlohmann::ordered_json;

std::vector<std::string> Names(const std::string& claims) {
  std::vector<std::string> names;
  if (claims.empty()) return names;
  for (const auto& c : json::parse(claims)) names.push_back(c.at("n").get<std::string>());
  return names;
}

bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(Claims, BrandsAHostMayNotClaim) {
  struct Case {
    std::string name;
    std::vector<std::string> sites;
    std::string host;
    size_t want_count;
    std::vector<std::string> absent;  // brands the host is official for
  };
  std::vector<Case> cases{
      {"unrelated host claims nothing", {}, "example.org", 37, {}},
      {"brand's own host", {}, "www.paypal.com", 36, {"PayPal"}},
      {"country domain by label", {}, "amazon.co.uk", 36, {"Amazon"}},
      {"shared platform is official for none", {}, "sites.google.com", 37, {}},
      {"owner's site with a word of letters", {"grandmasbakery.co.uk"}, "example.org", 38, {}},
      {"owner's own site", {"grandmasbakery.co.uk"}, "shop.grandmasbakery.co.uk", 37,
       {"grandmasbakery.co.uk"}},
      {"owner's site with a short word adds no claim", {"myshop.com"}, "example.org", 38, {}},
      {"owner's site with a dash adds no claim", {"my-shop.com"}, "example.org", 37, {}},
      {"owner's site with digits adds no claim", {"shop24x7.com"}, "example.org", 37, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = New(c.sites);
    std::vector<std::string> names = Names(m->Claims(c.host));
    EXPECT_EQ(names.size(), c.want_count);
    for (const auto& a : c.absent) EXPECT_FALSE(Has(names, a)) << a;
  }
}

TEST(Claims, EncodedClaims) {
  auto m = New({"grandmasbakery.co.uk"});
  json claims = json::parse(m->Claims("example.org"));
  ASSERT_EQ(claims.size(), 38u);
  EXPECT_EQ(claims[0].dump(),
            R"({"n":"Microsoft","d":["microsoft.com","microsoftonline.com","microsoftonline-p.com"],)"
            R"("k":["microsoft","office 365","office365","microsoft 365","outlook.com","hotmail",)"
            R"("onedrive","sharepoint","skype"]})");
  EXPECT_EQ(claims[13].dump(), R"({"n":"DHL","d":["dhl.com"],"k":["dhl"]})");
  EXPECT_EQ(claims[37].dump(),
            R"({"n":"grandmasbakery.co.uk","d":["grandmasbakery.co.uk"],"k":["grandmasbakery"]})");
  EXPECT_EQ(m->Claims("example.org").substr(0, 16), R"([{"n":"Microsoft)");
}

TEST(Claims, HostsOfficialForTheSameBrandsShareOneText) {
  auto m = New({});
  std::string a = m->Claims("example.org");
  EXPECT_EQ(m->Claims("example.org"), a);
  EXPECT_EQ(m->Claims("another.example.net."), a);
  std::string p = m->Claims("www.paypal.com");
  EXPECT_NE(p, a);
  EXPECT_EQ(m->Claims("PAYPAL.ME"), p);
}

TEST(Claims, EachBrandsOwnHostLeavesOutThatBrandOnly) {
  auto m = New({});
  struct Case {
    std::string host;
    std::string brand;
  };
  std::vector<Case> cases{
      {"login.microsoftonline.com", "Microsoft"},
      {"paypal.com", "PayPal"},
      {"www.dhl.de", "DHL"},
      {"secure.booking.com", "Booking.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    std::vector<std::string> names = Names(m->Claims(c.host));
    EXPECT_EQ(names.size(), 36u);
    EXPECT_FALSE(Has(names, c.brand));
  }
}

}  // namespace
}  // namespace brisel::lookalike
