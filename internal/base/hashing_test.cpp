#include "internal/base/hashing.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brisel {
namespace {

// A text never fails the character-mask test for a piece it contains.
TEST(CharMask, NeverRejectsAContainedText) {
  std::mt19937 rng(11);
  for (int n = 0; n < 20000; ++n) {
    std::string text(1 + rng() % 40, ' ');
    for (char& ch : text) ch = static_cast<char>(rng() % 256);
    const size_t from = rng() % text.size();
    const std::string part = text.substr(from, rng() % (text.size() - from + 1));
    ASSERT_TRUE(MayContain(CharMask(text), CharMask(part)));
  }
  struct Case {
    std::string text, part;
    bool may;
  };
  const std::vector<Case> cases = {
      {"ads.example.com", "example", true},
      {"ads.example.com", "tracker", false},
      {"ADS.example.com", "ads", true},  // letters share a bit in either case
      {"host-1.example", "_", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.part);
    EXPECT_EQ(MayContain(CharMask(c.text), CharMask(c.part)), c.may);
  }
}

TEST(HostName, Suffixes) {
  struct Case {
    std::string name;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"a.b.example.com", {"a.b.example.com", "b.example.com", "example.com", "com"}},
      {"localhost", {"localhost"}},
      {"", {""}},
      {"a..b", {"a..b", ".b", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostName h(c.name);
    std::vector<std::string> got;
    for (const Hashed& s : h.suffixes()) {
      got.emplace_back(s.text);
      EXPECT_EQ(s.hash, HashText(s.text));
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(h.whole().text, c.name);
  }
}

}  // namespace
}  // namespace brisel
