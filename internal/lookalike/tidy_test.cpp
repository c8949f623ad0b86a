#include <gtest/gtest.h>

#include "internal/lookalike/lookalike.h"
#include "internal/testsupport/result.h"

namespace brisel::lookalike {
namespace {

using testsupport::Want;
using testsupport::WantErr;

struct TidyCase {
  std::string name;
  std::string input;
  Want<std::string> want;  // the domain, or the exact message of the failure
};

TEST(Tidy, TypedAddresses) {
  std::vector<TidyCase> cases{
      {"full web address", "  HTTPS://www.Shop.Example.co.uk:8443/path?q=1  ", "example.co.uk"},
      {"bare domain", "example.com", "example.com"},
      {"www and trailing dot", "www.example.com.", "example.com"},
      {"sub-host", "login.accounts.example.org", "example.org"},
      {"host and port", "example.net:8080", "example.net"},
      {"path without scheme", "example.com/a/b", "example.com"},
      {"private suffix keeps the owner's name", "me.github.io", "me.github.io"},
      {"unicode name in ASCII form", "B\u00fccher.de", "xn--bcher-kva.de"},
      {"fullwidth letters mapped", "\uff30\uff41\uff59\uff30\uff41\uff4c.com", "paypal.com"},
      {"blanks only", "   ", WantErr("no website given")},
      {"empty", "", WantErr("no website given")},
      {"scheme only", "https://", WantErr("no website given")},
      {"IPv4", "192.168.1.1", WantErr("\"192.168.1.1\" is an address, not a website")},
      {"IPv4 with scheme and port", "http://10.0.0.1:80/x",
       WantErr("\"http://10.0.0.1:80/x\" is an address, not a website")},
      {"IPv6 in brackets with port", "[::1]:8080",
       WantErr("\"[::1]:8080\" is an address, not a website")},
      {"bare IPv6", "fe80::1", WantErr("\"fe80::1\" is an address, not a website")},
      {"single label", "localhost", WantErr("\"localhost\" is not a website's name")},
      {"only a public suffix", "co.uk", WantErr("\"co.uk\" is not a website's name")},
      {"underscore", "exa_mple.com", WantErr("\"exa_mple.com\" is not a website's name")},
      {"user part", "user@example.com", WantErr("\"user@example.com\" is not a website's name")},
      {"blank inside", "my site.com", WantErr("\"my site.com\" is not a website's name")},
      {"leading hyphen", "-shop.com", WantErr("\"-shop.com\" is not a website's name")},
      {"hyphens in third and fourth place", "ab--cd.com",
       WantErr("\"ab--cd.com\" is not a website's name")},
      {"empty label", "a..com", WantErr("\"a..com\" is not a website's name")},
      {"joiner outside its context", "ab\u200dc.com",
       WantErr("\"ab\\u200dc.com\" is not a website's name")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectResult(Tidy(c.input), c.want);
  }
}

}  // namespace
}  // namespace brisel::lookalike
