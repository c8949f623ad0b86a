#include "internal/filter/literal.h"

#include <random>

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace brisel::filter {
namespace {

TEST(RequiredLiteral, Cases) {
  struct Case {
    std::string name, expr;
    bool fold;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain text", "tracker", false, "tracker"},
      {"dots end runs", "^anon1.gt\\d{6}.com$", true, "anon1"},
      {"escaped punctuation joins", "^https:\\/\\/anon1\\.gt", false, "https://anon1.gt"},
      {"fold leaves out s and k", "^https:\\/\\/anon1\\.gt", true, "://anon1.gt"},
      {"fold lowers letters", "TRACKER", true, "trac"},
      {"no fold keeps case", "TRACKER", false, "TRACKER"},
      {"quantified char leaves the run", "metrics?\\.example", false, ".example"},
      {"star", "ab*cdef", false, "cdef"},
      {"plus", "abcd+ef", false, "abc"},
      {"braces", "abcd{2,3}e", false, "abc"},
      {"zero braces", "x(abcdef){0,2}y", false, "x"},
      {"class", "ads[0-9]+\\.example", false, ".example"},
      {"class with bracket", "a[]x]bcd", false, "bcd"},
      {"top-level alternation", "abcdef|ghi", false, ""},
      {"alternation inside a group", "(^|\\.)tracking(ing|er)", false, "tracking"},
      {"required group", "x(?:abcdef)y", false, "abcdef"},
      {"repeated group stays", "(abcdef)+", false, "abcdef"},
      {"optional group goes", "(abcdef)?gh", false, "gh"},
      {"named group", "(?P<n>abcdef)", false, "abcdef"},
      {"flags give up", "(?i)abc", false, ""},
      {"hex escape gives up", "\\x41bcd", false, ""},
      {"unicode class gives up", "\\pLabc", false, ""},
      {"non-ascii gives up", "caf\xc3\xa9", false, ""},
      {"posix class gives up", "[[:alpha:]]abc", false, ""},
      {"bad braces give up", "ab{x}", false, ""},
      {"stray paren gives up", "abc)", false, ""},
      {"lazy quantifier", "abc*?def", false, "def"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(requiredLiteral(c.expr, c.fold), c.want);
  }
}

// Whatever an expression matches contains its literal.
TEST(RequiredLiteral, NeverExcludesAMatch) {
  const std::vector<std::string> exprs = {
      "ab+c",         "a(bc)*d", "(ab|cd)ef",   "x[a-c]{2}yz", "^ab\\.cd",
      "(?:ab){1,2}c", "a?bc",    "(a|b)(c|d)e", "abc(de)?f",   "k+s",
      "\\d+ab\\.",    "(abc)+d", "a.b.c",       "[ab]c[de]f",  "(x|)yz",
  };
  std::mt19937 rng(7);
  const std::string alphabet = "abcdefksxyz.0123";
  for (const std::string& e : exprs) {
    for (bool fold : {false, true}) {
      SCOPED_TRACE(e + (fold ? " (fold)" : ""));
      const std::string lit = requiredLiteral(e, fold);
      RE2 re(fold ? "(?i)" + e : e);
      ASSERT_TRUE(re.ok());
      for (int n = 0; n < 3000; ++n) {
        std::string text(1 + rng() % 10, ' ');
        for (char& ch : text) ch = alphabet[rng() % alphabet.size()];
        if (RE2::PartialMatch(text, re)) {
          EXPECT_NE(text.find(lit), std::string::npos) << text << " lit " << lit;
        }
      }
    }
  }
}

}  // namespace
}  // namespace brisel::filter
