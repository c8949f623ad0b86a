#include <gtest/gtest.h>

#include "internal/lookalike/lookalike.h"

namespace brisel::lookalike {
namespace {

struct Case {
  std::string name;
  std::string input;
  std::string want;      // the domain, when it succeeds
  std::string want_err;  // the message, when it fails
};

TEST(Tidy, TypedAddresses) {
  std::vector<Case> cases{
      {"full web address", "  HTTPS://www.Shop.Example.co.uk:8443/path?q=1  ", "example.co.uk", ""},
      {"bare domain", "example.com", "example.com", ""},
      {"www and trailing dot", "www.example.com.", "example.com", ""},
      {"sub-host", "login.accounts.example.org", "example.org", ""},
      {"host and port", "example.net:8080", "example.net", ""},
      {"path without scheme", "example.com/a/b", "example.com", ""},
      {"private suffix keeps the owner's name", "me.github.io", "me.github.io", ""},
      {"unicode name in ASCII form", "B\u00fccher.de", "xn--bcher-kva.de", ""},
      {"fullwidth letters mapped", "\uff30\uff41\uff59\uff30\uff41\uff4c.com", "paypal.com", ""},
      {"blanks only", "   ", "", "no website given"},
      {"empty", "", "", "no website given"},
      {"scheme only", "https://", "", "no website given"},
      {"IPv4", "192.168.1.1", "", "\"192.168.1.1\" is an address, not a website"},
      {"IPv4 with scheme and port", "http://10.0.0.1:80/x", "",
       "\"http://10.0.0.1:80/x\" is an address, not a website"},
      {"IPv6 in brackets with port", "[::1]:8080", "", "\"[::1]:8080\" is an address, not a website"},
      {"bare IPv6", "fe80::1", "", "\"fe80::1\" is an address, not a website"},
      {"single label", "localhost", "", "\"localhost\" is not a website's name"},
      {"only a public suffix", "co.uk", "", "\"co.uk\" is not a website's name"},
      {"underscore", "exa_mple.com", "", "\"exa_mple.com\" is not a website's name"},
      {"user part", "user@example.com", "", "\"user@example.com\" is not a website's name"},
      {"blank inside", "my site.com", "", "\"my site.com\" is not a website's name"},
      {"leading hyphen", "-shop.com", "", "\"-shop.com\" is not a website's name"},
      {"hyphens in third and fourth place", "ab--cd.com", "",
       "\"ab--cd.com\" is not a website's name"},
      {"empty label", "a..com", "", "\"a..com\" is not a website's name"},
      {"joiner outside its context", "ab\u200dc.com", "", "\"ab\\u200dc.com\" is not a website's name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = Tidy(c.input);
    if (c.want_err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().Message(), c.want_err);
    }
  }
}

}  // namespace
}  // namespace brisel::lookalike
