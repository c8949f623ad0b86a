#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/domainage/core.h"

namespace brisel::domainage {
namespace {

TEST(Domain, RegistrableDomainUnderTheICANNSuffix) {
  struct Case {
    std::string name;
    std::string host;
    std::string want;  // empty: none
  };
  std::vector<Case> cases{
      {"plain", "www.example.com", "example.com"},
      {"already registrable", "example.com", "example.com"},
      {"case and trailing dot", "WWW.Example.COM.", "example.com"},
      {"two-label suffix", "shop.example.co.uk", "example.co.uk"},
      {"private suffix gives its owner", "someone.github.io", "github.io"},
      {"deeper under a private suffix", "a.b.someone.blogspot.com", "blogspot.com"},
      {"nested private suffixes", "bucket.s3.amazonaws.com", "amazonaws.com"},
      {"wildcard rule", "www.example.sch.uk", "www.example.sch.uk"},
      {"punycode top-level", "xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
      {"unknown top-level label", "host.corp.internal", ""},
      {"unknown top-level alone", "zzzz", ""},
      {"IPv4", "192.0.2.1", ""},
      {"IPv6", "2001:db8::1", ""},
      {"IPv6 in brackets", "[2001:db8::1]", ""},
      {"a public suffix itself", "co.uk", ""},
      {"top-level itself", "com", ""},
      {"private suffix itself", "github.io", "github.io"},
      {"empty", "", ""},
      {"only a dot", ".", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.host);
    std::optional<std::string> got = Domain(c.host);
    EXPECT_EQ(got.value_or(""), c.want);
  }
}

TEST(Domain, KeyHidesTheName) {
  // The key format is what the answers file holds across versions.
  EXPECT_EQ(KeyOf("example.com"), "a379a6f6eeafb9a55e378c118034e275");
  EXPECT_EQ(KeyOf("example.com").size(), 32u);
  EXPECT_NE(KeyOf("example.com"), KeyOf("example.org"));
}

TEST(Services, OnlyHTTPSServersCount) {
  struct Case {
    std::string name;
    std::string services;
    std::map<std::string, std::string> want;
  };
  std::vector<Case> cases{
      {"https chosen over an earlier http",
       R"([[["org","NET"],["http://rdap.example/","https://rdap.example/"]]])",
       {{"org", "https://rdap.example/"}, {"net", "https://rdap.example/"}}},
      {"http only gives no server", R"([[["org"],["http://rdap.example/"]]])", {{"org", ""}}},
      {"upper-case scheme", R"([[["org"],["HTTPS://rdap.example/"]]])",
       {{"org", "HTTPS://rdap.example/"}}},
      {"no address skips the service", R"([[["org"],["https://a/"]],[["org"],[]]])",
       {{"org", "https://a/"}}},
      {"later service wins", R"([[["org"],["https://a/"]],[["org"],["https://b/"]]])",
       {{"org", "https://b/"}}},
      {"later http-only service leaves no server",
       R"([[["org"],["https://a/"]],[["org"],["http://b/"]]])", {{"org", ""}}},
      {"short service skipped", R"([[["org"]]])", {}},
      {"null", "null", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Json> j = ParseJSON(c.services);
    ASSERT_TRUE(j.has_value());
    Result<std::map<std::string, std::string>> got = ParseServices(*j);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  for (const char* bad : {R"({"a":1})", R"([[["org"],"https://a/"]])", R"([[[1],["https://a/"]]])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseServices(*ParseJSON(bad)).has_value());
  }
}

}  // namespace
}  // namespace brisel::domainage
