#include "internal/feedsig/feedsig.h"

#include <gtest/gtest.h>

#include "internal/feedsig/test_key.h"

namespace brisel::feedsig {
namespace {

TEST(FeedSig, SignatureTextForms) {
  testing::TestKey key;
  const std::string sig = key.Sign("message");
  const std::string line = Encode(sig);
  ASSERT_EQ(line.size(), 103u);
  std::string lower;
  for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string hyphens;
  for (size_t i = 0; i < line.size(); i++) hyphens += (i > 0 && i % 8 == 0 ? "-" : "") + std::string(1, line[i]);
  std::string lookalikes;  // "o" for 0 and "l" for 1 where they occur
  for (char c : line) lookalikes += c == '0' ? 'o' : c == '1' ? 'l' : c;
  struct Case {
    std::string name, text;
  } cases[] = {
      {"as written", line},
      {"lower case", lower},
      {"hyphens between groups", hyphens},
      {"o and l for 0 and 1", lookalikes},
      {"blanks, tabs and underscores", " \t" + line.substr(0, 50) + "_ " + line.substr(50) + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, sig);
    EXPECT_TRUE(Verify(key.Public(), "message", *got));
  }
}

TEST(FeedSig, NormaliseAndRefusedCharacters) {
  EXPECT_EQ(normalise("ab-c_d e\tIiLlOo\r\n="), "ABCDE111100=");
  for (std::string_view bad : {"ABCU", "AB=", "AB+", "ÄB"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Decode(bad).has_value());
  }
}

TEST(FeedSig, VerifyRefusesOtherKeysAndChangedBytes) {
  testing::TestKey key, other;
  const std::string sig = key.Sign("the signed text");
  EXPECT_TRUE(Verify(key.Public(), "the signed text", sig));
  EXPECT_FALSE(Verify(other.Public(), "the signed text", sig));
  EXPECT_FALSE(Verify(key.Public(), "the signed texT", sig));
  EXPECT_FALSE(Verify(key.Public(), "the signed text", sig.substr(0, 63)));
  EXPECT_FALSE(Verify(key.Public().substr(1), "the signed text", sig));
}

TEST(FeedSig, KeysFromHex) {
  auto builtin = builtinVerifier();
  ASSERT_TRUE(builtin.has_value());
  EXPECT_EQ(builtin->size(), kKeyBytes);
  EXPECT_EQ(KeyFromHex("zz").error().Message(), "the built-in key is not hex: \"zz\"");
  EXPECT_EQ(KeyFromHex("abcd").error().Message(), "the built-in key is 2 bytes, want 32");
}

TEST(FeedSig, Dates) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"2026-12-14", true}, {"2024-02-29", true},  {"2026-02-29", false}, {"2026-04-31", false},
      {"2026-13-01", false}, {"2026-1-01", false}, {"26-12-14", false},   {"2026/12/14", false},
      {"2026-12-14 ", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseDate(c.text);
    EXPECT_EQ(got.has_value(), c.ok);
  }
  EXPECT_EQ(*ParseDate("2026-12-14"), Time::UTC(2026, 12, 14));
}

}  // namespace
}  // namespace brisel::feedsig
