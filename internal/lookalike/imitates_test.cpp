#include <gtest/gtest.h>

#include <thread>

#include "internal/lookalike/lookalike.h"

namespace brisel::lookalike {
namespace {

struct Want {
  std::string brand;  // empty: no match
  std::string text;   // Match::String()
};

struct Case {
  std::string name;
  std::string host;
  Want want;
};

void RunCases(const Matcher& m, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.host);
    std::optional<Match> got = m.Imitates(c.host);
    if (c.want.brand.empty()) {
      EXPECT_FALSE(got.has_value()) << "matched: " << got->Brand << ", " << got->String();
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Brand, c.want.brand);
    EXPECT_EQ(got->String(), c.want.text);
  }
}

TEST(Imitates, LettersThatOnlyLookAlike) {
  auto m = New({});
  RunCases(*m, {
      {"digit one for l", "paypa1.com", {"PayPal", "looks like paypal.com"}},
      {"two zeros for o", "g00gle.com", {"Google", "looks like google.com"}},
      {"digit in a dashed piece", "micr0soft-support.com",
       {"Microsoft", "looks like microsoft.com"}},
      {"digit in a deeper label", "login.appl3.net", {"Apple", "looks like apple.com"}},
      {"upper case and trailing dot", "PAYPA1.COM.", {"PayPal", "looks like paypal.com"}},
      {"label ending in two digits is not judged", "app13.com", {}},
      {"cyrillic a in punycode", "xn--pypal-4ve.com", {"PayPal", "looks like paypal.com"}},
      {"cyrillic a as first letter", "xn--mazon-3ve.com", {"Amazon", "looks like amazon.com"}},
      {"two cyrillic o", "xn--ggle-55da.com", {"Google", "looks like google.com"}},
      {"rn read as m", "arnazon.com", {"Amazon", "looks like amazon.com"}},
      {"vv read as w", "tvvitter.com", {"X (Twitter)", "looks like twitter.com"}},
      {"joined dashes", "pay-pa1.com", {"PayPal", "looks like paypal.com"}},
      {"token itself under a foreign domain", "paypal.example.com", {}},
      {"invalid punycode is read as typed", "xn--zz9!.com", {}},
  });
}

TEST(Imitates, BrandDomainCarriedInsideAnotherName) {
  auto m = New({});
  RunCases(*m, {
      {"domain then dot", "paypal.com.secure-login.net", {"PayPal", "pretends to be paypal.com"}},
      {"domain then dash", "www.paypal.com-verify.info", {"PayPal", "pretends to be paypal.com"}},
      {"label-com form", "paypal-com.account-check.net",
       {"PayPal", "pretends to be paypal.com"}},
      {"after a dash", "secure-apple.com.evil.org", {"Apple", "pretends to be apple.com"}},
      {"non-com domain", "netflix.net.billing.org", {"Netflix", "pretends to be netflix.com"}},
      {"at the end under a private suffix", "paypal.com.github.io",
       {"PayPal", "pretends to be paypal.com"}},
      {"label-com at the end under an ICANN suffix", "www-paypal-com.info", {}},
      {"short label has no -com form", "fb-com.example.net", {}},
      {"inside a word is not embedded", "mypaypal.company.net", {}},
      {"delivery network", "paypal.com.edgekey.net", {}},
      {"delivery network with dash form", "paypal-com.akamaized.net", {}},
  });
}

TEST(Imitates, OneLetterMisspellings) {
  auto m = New({});
  RunCases(*m, {
      {"letter left out of a long token", "facebok.com", {"Facebook", "misspells facebook.com"}},
      {"doubled letter written once", "gogle.com", {"Google", "misspells google.com"}},
      {"short token, plain letter left out", "paypl.com", {}},
      {"neighbours swapped", "paypla.com", {"PayPal", "misspells paypal.com"}},
      {"l for i", "linkedln.com", {"LinkedIn", "misspells linkedin.com"}},
      {"i for l at the first letter", "iinkedin.com", {"LinkedIn", "misspells linkedin.com"}},
      {"keyboard neighbour", "paypak.com", {"PayPal", "misspells paypal.com"}},
      {"keyboard neighbour in first letter", "oaypal.com", {}},
      {"far letter", "paypml.com", {}},
      {"doubled letter added to short token", "paypall.com", {"PayPal", "misspells paypal.com"}},
      {"neighbour added to short token", "paypals.com", {}},
      {"neighbour added to long token", "dropboxz.com", {"Dropbox", "misspells dropbox.com"}},
      {"long token in a piece", "secure-facebok.com", {"Facebook", "misspells facebook.com"}},
      {"short token in a piece", "secure-paypla.com", {}},
      {"only the site label", "paypla.example.com", {}},
      {"exception applied", "applied.com", {}},
      {"exception youtuber", "youtuber.com", {}},
      {"exception telegramm", "telegramm.com", {}},
  });
}

TEST(Imitates, OfficialAndSharedHosts) {
  auto m = New({});
  RunCases(*m, {
      {"brand's own domain", "www.paypal.com", {}},
      {"disguise under the brand's own domain", "paypa1.paypal.com", {}},
      {"brand domain inside its own name", "paypal.com.paypal.com", {}},
      {"brand label under a country suffix", "arnazon.amazon.co.uk", {}},
      {"country domain by label", "www.amazon.co.jp", {}},
      {"label under a private suffix is not official", "g00gle.google.blogspot.com",
       {"Google", "looks like google.com"}},
      {"shared platform under the brand's domain", "g00gle.googleusercontent.com",
       {"Google", "looks like google.com"}},
      {"same disguise under the plain brand domain", "g00gle.google.com", {}},
      {"mail domain", "outlook.live.com", {}},
  });
}

TEST(Imitates, NamesThatAreNeverJudged) {
  auto m = New({});
  RunCases(*m, {
      {"unknown top-level name", "paypa1.zzzz", {}},
      {"unknown top-level with embedded domain", "paypal.com.corp", {}},
      {"only a public suffix", "co.uk", {}},
      {"single label suffix", "com", {}},
      {"reverse lookup", "paypa1.in-addr.arpa", {}},
      {"empty", "", {}},
      {"ordinary site", "example.org", {}},
      {"ordinary site with dashes", "my-bakery-shop.co.uk", {}},
  });
}

TEST(Imitates, OwnersSites) {
  auto m = New({"  https://www.GrandmasBakery.co.uk/shop ", "not a site", "10.0.0.1"});
  RunCases(*m, {
      {"the site itself", "grandmasbakery.co.uk", {}},
      {"a host of the site", "www.grandmasbakery.co.uk", {}},
      {"misspelt", "grandmasbakerry.co.uk",
       {"grandmasbakery.co.uk", "misspells grandmasbakery.co.uk"}},
      {"homograph", "xn--grandmasbakry-63k.com",
       {"grandmasbakery.co.uk", "looks like grandmasbakery.co.uk"}},
      {"embedded", "grandmasbakery.co.uk.orders.example.com",
       {"grandmasbakery.co.uk", "pretends to be grandmasbakery.co.uk"}},
      {"same word under another suffix", "grandmasbakery.com", {}},
      {"built-in brands still first", "paypa1.com", {"PayPal", "looks like paypal.com"}},
  });
  auto none = New({});
  EXPECT_FALSE(none->Imitates("grandmasbakerry.co.uk").has_value());
}

TEST(Imitates, SafeFromManyThreads) {
  auto m = New({"grandmasbakery.co.uk"});
  const std::vector<std::string> hosts{"paypa1.com", "example.org", "facebok.com",
                                       "paypal.com.x.net", "xn--pypal-4ve.com", "www.google.com"};
  std::vector<std::string> want;
  for (const auto& h : hosts) {
    auto r = m->Imitates(h);
    want.push_back(r ? r->String() : "");
  }
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        for (size_t i = 0; i < hosts.size(); ++i) {
          auto r = m->Imitates(hosts[i]);
          if ((r ? r->String() : "") != want[i]) ++wrong[t];
          if (m->Claims(hosts[i]).empty()) ++wrong[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

struct HostCase {
  std::string name;
  std::string host;
  bool want;
};

TEST(Known, OfficialForABuiltInBrand) {
  std::vector<HostCase> cases{
      {"home domain", "paypal.com", true},
      {"sub-host", "login.microsoftonline.com", true},
      {"country domain", "amazon.co.uk", true},
      {"label under a private suffix", "amazon.github.io", false},
      {"shared platform", "sites.google.com", false},
      {"user content", "abc.googleusercontent.com", false},
      {"trailing dot and case", "WWW.PayPal.Com.", true},
      {"unrelated", "example.com", false},
      {"look-alike", "paypa1.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Known(c.host), c.want) << c.host;
  }
}

TEST(Hosted, SharedPlatforms) {
  std::vector<HostCase> cases{
      {"form host", "forms.office.com", true},
      {"form host, upper case and dot", "Forms.Office.Com.", true},
      {"site builder", "sites.google.com", true},
      {"attachment host", "cdn.discordapp.com", true},
      {"sub-host of an exact host is not", "x.sites.google.com", false},
      {"storage endpoint", "evil.blob.core.windows.net", true},
      {"user content", "raw.githubusercontent.com", true},
      {"suffix itself is not", "githubusercontent.com", false},
      {"cloud services", "bucket.s3.amazonaws.com", true},
      {"brand home", "www.google.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hosted(c.host), c.want) << c.host;
  }
}

}  // namespace
}  // namespace brisel::lookalike
