#include "internal/base/text.h"

#include <gtest/gtest.h>

namespace brisel {
namespace {

TEST(Quote, GoStyleEscapes) {
  struct Case {
    const char* name;
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"plain", "example.com", "\"example.com\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"named controls", "\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {"other control", std::string("x\x01y", 3), "\"x\\x01y\""},
      {"nul", std::string("\0", 1), "\"\\x00\""},
      {"delete", "\x7f", "\"\\x7f\""},
      {"printable non-ASCII kept", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"cyrillic kept", "\xd0\xb0pple.com", "\"\xd0\xb0pple.com\""},
      {"C1 control", "\xc2\x85", "\"\\u0085\""},
      {"no-break space", "\xc2\xa0", "\"\\u00a0\""},
      {"zero width space", "\xe2\x80\x8b", "\"\\u200b\""},
      {"invalid byte", "a\xff", "\"a\\xff\""},
      {"truncated sequence", "\xe2\x80", "\"\\xe2\\x80\""},
      {"private use astral", "\xf3\xb0\x80\x80", "\"\\U000f0000\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.in), c.want);
  }
  EXPECT_EQ(QuoteASCII("caf\xc3\xa9"), "\"caf\\u00e9\"");
}

TEST(TableWriter, AlignsColumns) {
  TableWriter t;
  t.Row("NAME\tSTATE\tNOTE");
  t.Row({"ads", "on", "built in"});
  t.Row("security-extra\toff\t");
  EXPECT_EQ(t.String(),
            "NAME            STATE  NOTE\n"
            "ads             on     built in\n"
            "security-extra  off    \n");
}

TEST(Encodings, RoundTrips) {
  struct Case {
    std::string data;
    const char* b32;
    const char* b64;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "MY======", "Zg=="},
      {"fo", "MZXQ====", "Zm8="},
      {"foo", "MZXW6===", "Zm9v"},
      {"foobar", "MZXW6YTBOI======", "Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(Base32Encode(c.data), c.b32);
    EXPECT_EQ(Base64Encode(c.data), c.b64);
    std::string out;
    ASSERT_TRUE(Base32Decode(c.b32, &out));
    EXPECT_EQ(out, c.data);
    ASSERT_TRUE(Base64Decode(Base64Encode(c.data, false), &out));
    EXPECT_EQ(out, c.data);
    ASSERT_TRUE(CrockfordDecode(CrockfordEncode(c.data), &out));
    EXPECT_EQ(out, c.data);
  }
  std::string out;
  EXPECT_TRUE(CrockfordDecode("o1il", &out));  // O, I and L read as digits
  EXPECT_FALSE(Base32Decode("MZ1W", &out));
  EXPECT_FALSE(Base64Decode("Zm9v!", &out));
}

TEST(Text, SplitAndTrim) {
  EXPECT_EQ(TrimSpace("  a b\t\n"), "a b");
  EXPECT_EQ(Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Fields("  a  b\tc "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ReplaceAll("a/b/c", "/", "\\"), "a\\b\\c");
}

}  // namespace
}  // namespace brisel
