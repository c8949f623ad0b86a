#include <gtest/gtest.h>

#include "internal/lookalike/forms.h"

namespace brisel::lookalike {
namespace {

struct TextCase {
  std::string name;
  std::string input;
  std::string want;
};

TEST(Forms, Letters) {
  std::vector<TextCase> cases{
      {"ascii lower-cased", "PayPal", "paypal"},
      {"digits stay digits", "paypa1", "paypa1"},
      {"cyrillic a", "p\u0430ypal", "paypal"},
      {"greek omicron", "g\u03bf\u03bfgle", "google"},
      {"accent dropped", "caf\u00e9", "cafe"},
      {"fullwidth letters decomposed", "\uff30\uff41\uff59", "pay"},
      {"upper-case confusable only lower-cased", "\u0410pple", "\u0430pple"},
      {"latin variant", "\u0142ogin", "login"},
      {"other script kept, lower-cased", "\u0394elta", "\u03b4elta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Letters(c.input), c.want);
  }
}

TEST(Forms, Skeleton) {
  std::vector<TextCase> cases{
      {"digits as letters", "paypa1", "paypal"},
      {"zeros", "g00gle", "google"},
      {"three and five", "5t3am", "steam"},
      {"other digits kept", "x2y7", "x2y7"},
      {"rn as m", "arnazon", "amazon"},
      {"vv as w", "tvvitter", "twitter"},
      {"no overlap", "rnn", "mn"},
      {"left to right", "vvv", "wv"},
      {"cyrillic and rn", "\u0430rnazon", "amazon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Skeleton(c.input), c.want);
  }
}

TEST(Forms, UnicodeLabel) {
  std::vector<TextCase> cases{
      {"cyrillic a", "xn--pypal-4ve", "p\u0430ypal"},
      {"german", "xn--bcher-kva", "b\u00fccher"},
      {"all non-ascii", "xn--80ak6aa92e", "\u0430\u0440\u0440\u04cf\u0435"},
      {"upper-case prefix is not punycode", "XN--pypal-4ve", "XN--pypal-4ve"},
      {"bad digit kept", "xn--pypal-4v!", "xn--pypal-4v!"},
      {"truncated kept", "xn--pypal-4", "xn--pypal-4"},
      {"plain label", "paypal", "paypal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnicodeLabel(c.input), c.want);
  }
}

TEST(Forms, Parts) {
  struct Case {
    std::string name;
    std::string label;
    std::vector<Part> want;
  };
  std::vector<Case> cases{
      {"no dash", "paypal", {{"paypal", "paypal", false}}},
      {"one dash",
       "pay-pal",
       {{"pay-pal", "pay-pal", false},
        {"pay-pal", "paypal", false},
        {"pay", "pay", true},
        {"pal", "pal", true}}},
      {"empty segments skipped",
       "-a--b-",
       {{"-a--b-", "-a--b-", false}, {"-a--b-", "ab", false}, {"a", "a", true},
        {"b", "b", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parts(c.label), c.want);
  }
}

TEST(Forms, Adjacent) {
  struct Case {
    char a, b;
    bool want;
  };
  std::vector<Case> cases{
      {'s', 'a', true},  {'s', 'd', true},  {'s', 'w', true},  {'s', 'e', true},
      {'s', 'z', true},  {'s', 'x', true},  {'s', 'q', false}, {'s', 'c', false},
      {'q', '1', true},  {'q', '2', true},  {'p', '0', true},  {'0', 'o', true},
      {'0', 'p', true},  {'m', 'k', true},  {'m', 'j', true},  {'a', 'z', true},
      {'l', 'k', true},  {'l', 'p', true},  {'x', 'x', false}, {'-', 'a', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.a} + " " + c.b);
    EXPECT_EQ(Adjacent(c.a, c.b), c.want);
    EXPECT_EQ(Adjacent(c.b, c.a), c.want) << "the relation is symmetric";
  }
}

TEST(Forms, Typo) {
  struct Case {
    std::string name;
    std::string g, w;
    bool want;
  };
  std::vector<Case> cases{
      {"equal", "paypal", "paypal", false},
      {"neighbour substitution", "paypak", "paypal", true},
      {"far substitution", "paypml", "paypal", false},
      {"first letter neighbour", "oaypal", "paypal", false},
      {"l for i", "linkedln", "linkedin", true},
      {"i for l at the start", "iinkedin", "linkedin", true},
      {"two substitutions", "paypqk", "paypal", false},
      {"swap", "paypla", "paypal", true},
      {"swap at the start", "apypal", "paypal", false},
      {"swap then another slip", "pyapak", "paypal", false},
      {"left out, long", "facebok", "facebook", true},
      {"left out, short, doubled", "gogle", "google", true},
      {"left out, short, single", "paypl", "paypal", false},
      {"left out first letter", "aypal", "paypal", false},
      {"left out last letter, short", "paypa", "paypal", false},
      {"added doubled, short", "paypall", "paypal", true},
      {"added neighbour, short", "paypals", "paypal", false},
      {"added neighbour, long", "dropboxz", "dropbox", true},
      {"added far letter, long", "dropboxp", "dropbox", false},
      {"added in front", "xpaypal", "paypal", false},
      {"two letters added", "paypalll", "paypal", false},
      {"exception", "applied", "appleid", false},
      {"exception with doubled letter", "telegramm", "telegram", false},
      {"exception with neighbour", "youtuber", "youtube", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.g + " vs " + c.w);
    EXPECT_EQ(Typo(c.g, c.w), c.want);
  }
}

}  // namespace
}  // namespace brisel::lookalike
