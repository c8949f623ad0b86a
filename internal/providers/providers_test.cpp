#include "internal/providers/providers.h"
#include "internal/testsupport/result.h"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace brisel::providers {
namespace {

TEST(Providers, TableShape) {
  const auto& all = All();
  ASSERT_EQ(all.size(), 14u);
  const std::vector<std::string> order = {"cloudflare",
                                          "cloudflare-security",
                                          "cloudflare-family",
                                          "quad9",
                                          "quad9-unsecured",
                                          "google",
                                          "adguard",
                                          "adguard-family",
                                          "adguard-unfiltered",
                                          "opendns",
                                          "opendns-family",
                                          "cleanbrowsing-adult",
                                          "cleanbrowsing-family",
                                          "mullvad"};
  std::set<std::string> ids;
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].ID);
    EXPECT_EQ(all[i].ID, order[i]);
    ids.insert(all[i].ID);
    // Every cross-reference names a row of the table.
    for (const std::string& ref : {all[i].Successor, all[i].Unfiltered, all[i].Alternate}) {
      if (!ref.empty()) {
        EXPECT_TRUE(ByID(ref).has_value()) << ref;
      }
    }
    EXPECT_EQ(all[i].Retired, !all[i].Successor.empty());
    EXPECT_EQ(all[i].Terms.OK, !all[i].Retired);
    EXPECT_FALSE(all[i].Plain.empty());
    if (!all[i].DoH.empty()) {
      EXPECT_TRUE(all[i].DoH.starts_with("https://"));
    }
    if (!all[i].DoT.empty()) {
      EXPECT_TRUE(all[i].DoT.starts_with("tls://"));
    }
  }
  EXPECT_EQ(ids.size(), 14u);
}

TEST(Providers, ParseTransport) {
  struct Case {
    std::string name, input, want, err;
  };
  const std::vector<Case> cases = {
      {"upper case DoH", "DoH", "doh", ""},
      {"dot", "dot", "dot", ""},
      {"plain in capitals", "PLAIN", "plain", ""},
      {"https refused", "https", "", "unknown transport \"https\": want doh, dot or plain"},
      {"empty refused", "", "", "unknown transport \"\": want doh, dot or plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseTransport(c.input);
    if (testsupport::ExpectOkOrError(got, c.err)) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(Providers, ByIDIsExact) {
  auto p = ByID("cloudflare");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Name, "Cloudflare");
  auto bad = ByID("Cloudflare");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "unknown provider \"Cloudflare\"");
  auto retired = ByID("google");
  ASSERT_TRUE(retired.has_value());
  EXPECT_TRUE(retired->Retired);
  EXPECT_EQ(retired->Successor, "cloudflare");
}

TEST(Providers, UnfilteredSiblingAndAlternate) {
  struct Case {
    std::string name, id, sibling, alternate;  // empty: none
  };
  const std::vector<Case> cases = {
      {"family has cloudflare", "cloudflare-family", "cloudflare", "quad9"},
      {"security has cloudflare", "cloudflare-security", "cloudflare", "quad9"},
      {"unfiltered has no sibling", "cloudflare", "", "quad9-unsecured"},
      {"quad9", "quad9", "quad9-unsecured", "cloudflare-security"},
      {"quad9 unsecured", "quad9-unsecured", "", "cloudflare"},
      {"retired sibling is no sibling", "adguard", "", ""},
      {"adguard family has neither", "adguard-family", "", ""},
      {"opendns has neither", "opendns", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = ByID(c.id);
    ASSERT_TRUE(p.has_value());
    auto sib = p->UnfilteredSibling();
    EXPECT_EQ(sib ? sib->ID : "", c.sibling);
    auto alt = p->AlternateProvider();
    EXPECT_EQ(alt ? alt->ID : "", c.alternate);
  }
}

TEST(Providers, SiblingThatDoesNotExist) {
  Provider p = *ByID("quad9");
  p.Unfiltered = "no-such-row";
  EXPECT_FALSE(p.UnfilteredSibling().has_value());
  p.Unfiltered = "cloudflare-family";  // exists but filters
  EXPECT_FALSE(p.UnfilteredSibling().has_value());
  p.Alternate = "mullvad";  // retired
  EXPECT_FALSE(p.AlternateProvider().has_value());
}

TEST(Providers, Address) {
  struct Case {
    std::string name, id, transport, want, err;
  };
  const std::vector<Case> cases = {
      {"opendns has no dot", "opendns", "dot", "", "provider \"opendns\" does not support dot"},
      {"opendns plain", "opendns", "plain", "208.67.222.222:53", ""},
      {"opendns-family has no doh", "opendns-family", "doh", "",
       "provider \"opendns-family\" does not support doh"},
      {"cloudflare doh", "cloudflare", "doh", "https://cloudflare-dns.com/dns-query", ""},
      {"quad9 dot", "quad9", "dot", "tls://dns.quad9.net", ""},
      {"cleanbrowsing path", "cleanbrowsing-family", "doh",
       "https://doh.cleanbrowsing.org/doh/family-filter/", ""},
      {"unknown transport", "cloudflare", "https", "", "unknown transport \"https\""},
      {"transport is exact", "cloudflare", "DoH", "", "unknown transport \"DoH\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ByID(c.id)->Address(c.transport);
    if (testsupport::ExpectOkOrError(got, c.err)) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(Providers, BootstrapBracketsIPv6) {
  Provider p = *ByID("quad9");
  EXPECT_EQ(p.Bootstrap(), (std::vector<std::string>{"9.9.9.9:53", "149.112.112.112:53"}));
  p.Plain = {"2620:fe::fe", "9.9.9.9"};
  EXPECT_EQ(p.Bootstrap(), (std::vector<std::string>{"[2620:fe::fe]:53", "9.9.9.9:53"}));
  EXPECT_EQ(*p.Address("plain"), "[2620:fe::fe]:53");
}

TEST(Providers, Summary) {
  struct Case {
    std::string name;
    Blocks blocks;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nothing", Blocks{}, "nothing"},
      {"all three", ByID("adguard-family")->Blocks, "adult content, malware, ads"},
      {"malware", ByID("quad9")->Blocks, "malware"},
      {"adult and ads", Blocks{true, false, true}, "adult content, ads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.blocks.Summary(), c.want);
    EXPECT_EQ(c.blocks.Any(), c.want != "nothing");
  }
}

TEST(Providers, JSONLeavesOutEmptyOptionalKeys) {
  Json cf = ToJSON(*ByID("cloudflare"));
  std::vector<std::string> keys;
  for (auto it = cf.begin(); it != cf.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "note", "terms", "blocks", "alternate",
                                            "doh", "dot", "plain"}));
  Json ag = ToJSON(*ByID("adguard"));
  EXPECT_EQ(ag["retired"], true);
  EXPECT_EQ(ag["successor"], "cloudflare");
  EXPECT_EQ(ag["unfiltered"], "adguard-unfiltered");
  EXPECT_EQ(ag["blocks"]["ads"], true);
  EXPECT_EQ(ag["terms"]["ok"], false);
  EXPECT_FALSE(ag.contains("alternate"));
}

}  // namespace
}  // namespace brisel::providers
