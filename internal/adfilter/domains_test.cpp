#include <gtest/gtest.h>

#include "internal/adfilter/rules.h"

namespace brisel::adfilter {
namespace {

TEST(DomainList, Applies) {
  struct Case {
    const char* list;
    const char* host;
    bool want;
  };
  const Case cases[] = {
      {"example.com|~ads.example.com", "example.com", true},
      {"example.com|~ads.example.com", "www.example.com", true},
      {"example.com|~ads.example.com", "ads.example.com", false},
      {"example.com|~ads.example.com", "x.ads.example.com", false},
      {"example.com|~ads.example.com", "", false},
      {"~example.com", "other.org", true},
      {"~example.com", "www.example.com", false},
      {"~example.com", "", true},
      {"example.com|~example.com", "example.com", false},
      {"Example.COM", "www.example.com", true},
      {"example.*", "example.com", true},
      {"example.*", "www.example.co.uk", true},
      {"example.*", "example.github.io", true},
      {"example.*", "notexample.com", false},
      {"com.*", "com", false},
      {"", "anything.com", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    Arena arena;
    DomainList d;
    ASSERT_TRUE(parseDomains(c.list, '|', arena, &d));
    EXPECT_EQ(d.applies(c.host), c.want);
  }
}

TEST(DomainList, Invalid) {
  for (const char* text : {"a*b.com", "a.com/x", "a$.com", "exämple.com", ".*", "a b.com", "~"}) {
    SCOPED_TRACE(text);
    Arena arena;
    DomainList d;
    EXPECT_FALSE(parseDomains(text, '|', arena, &d));
  }
  Arena arena;
  DomainList d;
  EXPECT_TRUE(parseDomains("a.com:8080|[::1]|x_y.com", '|', arena, &d));
}

TEST(DomainList, SuffixesAndSameSite) {
  EXPECT_EQ(suffixes("a.b.c"), (std::vector<std::string_view>{"a.b.c", "b.c", "c"}));
  EXPECT_EQ(suffixes("a"), (std::vector<std::string_view>{"a"}));
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  const Case cases[] = {
      {"example.com", "cdn.example.com", true},
      {"example.com", "example.org", false},
      {"co.uk", "x.co.uk", false},
      {"example.com", "", true},
      {"a.example.co.uk", "b.example.co.uk", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(SameSite(c.a, c.b), c.want);
  }
}

}  // namespace
}  // namespace brisel::adfilter
