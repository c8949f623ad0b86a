#include "internal/publicsuffix/publicsuffix.h"

#include <gtest/gtest.h>

#include <string>

namespace brisel::publicsuffix {
namespace {

TEST(PublicSuffix, BothSections) {
  struct Case {
    const char* name;
    std::string host;
    std::string any;
    bool icann;
    std::string icannOnly;
    std::string registrable;
    std::string registrableIcann;
  };
  const Case cases[] = {
      {"plain", "www.example.com", "com", true, "com", "example.com", "example.com"},
      {"two-label suffix", "a.b.co.uk", "co.uk", true, "co.uk", "b.co.uk", "b.co.uk"},
      {"private suffix", "me.github.io", "github.io", false, "io", "me.github.io", "github.io"},
      {"suffix itself", "co.uk", "co.uk", true, "co.uk", "", ""},
      {"unknown top label", "host.zzzunknown", "zzzunknown", false, "zzzunknown", "host.zzzunknown",
       "host.zzzunknown"},
      {"empty", "", "", false, "", "", ""},
      {"long host", std::string(300, 'a') + ".com", "com", true, "com", std::string(300, 'a') + ".com",
       std::string(300, 'a') + ".com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Suffix s = Lookup(c.host);
    EXPECT_EQ(s.text, c.any);
    EXPECT_EQ(s.icann, c.icann);
    EXPECT_EQ(Icann(c.host), c.icannOnly);
    EXPECT_EQ(Registrable(c.host), c.registrable);
    EXPECT_EQ(Registrable(c.host, true), c.registrableIcann);
  }
}

}  // namespace
}  // namespace brisel::publicsuffix
