#include "internal/providers/transports.h"

#include <gtest/gtest.h>

namespace brisel::providers {
namespace {

TEST(Transports, Table) {
  struct Case {
    std::string name;
    Provider p;
    std::vector<std::string> want;
  };
  Provider all;
  all.DoH = "https://dns.example/dns-query";
  all.DoT = "tls://dns.example";
  all.Plain = {"192.0.2.1"};
  Provider plain;
  plain.Plain = {"192.0.2.1"};
  Provider tls;
  tls.DoT = "tls://dns.example";
  const std::vector<Case> cases = {
      {"every transport", all, {"doh", "dot", "plain"}},
      {"plain only", plain, {"plain"}},
      {"TLS only", tls, {"dot"}},
      {"none", Provider{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Transports(c.p), c.want);
    EXPECT_EQ(BestTransport(c.p), c.want.empty() ? std::nullopt : std::optional(c.want.front()));
    for (const char* t : {"doh", "dot", "plain"}) {
      EXPECT_EQ(Supports(c.p, t), std::find(c.want.begin(), c.want.end(), t) != c.want.end()) << t;
    }
  }
  EXPECT_FALSE(Supports(all, "DoH")) << "the text is compared exactly";
}

}  // namespace
}  // namespace brisel::providers
