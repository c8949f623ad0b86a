// RoutedTo over scripted accounts: two routed to one server, one of them
// unrouted, two different servers, and no account at all.
#include "internal/webproxy/routed.h"

#include <gtest/gtest.h>

#include "internal/webproxy/route.h"
#include "internal/webproxy/route_testing.h"

namespace brisel::webproxy {
namespace {

using namespace testing;  // NOLINT
using platform::RegValue;

void Route(const Person& p, const std::string& server) {
  Put(p.sid, "ProxyServer", RegValue::Sz(server));
  Put(p.sid, "DefaultConnectionSettings", RegValue::Binary(ProxyBlob("", server, "")), "Connections");
}

TEST(RoutedTo, Accounts) {
  struct Case {
    std::string name;
    std::string first, second;  // empty: not routed
    std::string want;
  };
  const std::vector<Case> cases = {
      {"both routed to one server", "127.0.0.1:7854", "127.0.0.1:7854", "127.0.0.1:7854"},
      {"one unrouted", "127.0.0.1:7854", "", ""},
      {"two servers", "127.0.0.1:7854", "corp:8080", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouteMachine m;
    Person a = AddPerson(1), b = AddPerson(2);
    Route(a, c.first);
    if (!c.second.empty()) Route(b, c.second);
    auto got = RoutedTo();
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(RoutedTo, NoAccount) {
  RouteMachine m;
  auto got = RoutedTo();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "no signed-in user account was found to route");
}

}  // namespace
}  // namespace brisel::webproxy
