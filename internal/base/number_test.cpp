#include "internal/base/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace brisel {
namespace {

enum class Want { kValue, kNotNumber, kOutOfRange };

// Runs text through ParseInt<T> over the whole range of T and checks the
// outcome (and, for a value, the value).
template <class T>
void expectParse(std::string_view text, Want want, long long value = 0) {
  SCOPED_TRACE(std::string("text ") + Quote(text));
  auto got = ParseInt<T>(text);
  switch (want) {
    case Want::kValue:
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(static_cast<long long>(*got), value);
      break;
    case Want::kNotNumber:
      ASSERT_FALSE(got.has_value()) << "read as " << +*got;
      EXPECT_TRUE(Is(got.error(), ErrNotNumber)) << got.error().Message();
      EXPECT_NE(got.error().Message().find(Quote(text)), std::string::npos) << got.error().Message();
      break;
    case Want::kOutOfRange:
      ASSERT_FALSE(got.has_value()) << "read as " << +*got;
      EXPECT_TRUE(Is(got.error(), ErrOutOfRange)) << got.error().Message();
      EXPECT_NE(got.error().Message().find(Quote(text)), std::string::npos) << got.error().Message();
      break;
  }
}

// Hostile texts every caller may meet, through every integer type: none may
// throw, wrap or be read as some other number.
TEST(ParseInt, HostileTextsAreRefusedWithTheirError) {
  struct Case {
    std::string name, text;
    Want want;
  };
  const Case kRefusedEverywhere[] = {
      {"empty", "", Want::kNotNumber},
      {"plus sign", "+5", Want::kNotNumber},
      {"leading space", " 5", Want::kNotNumber},
      {"trailing space", "5 ", Want::kNotNumber},
      {"inner space", "5 5", Want::kNotNumber},
      {"tab", "\t5", Want::kNotNumber},
      {"hex prefix", "0x10", Want::kNotNumber},
      {"hex digits", "ff", Want::kNotNumber},
      {"exponent", "1e3", Want::kNotNumber},
      {"capital exponent", "1E3", Want::kNotNumber},
      {"fraction", "1.5", Want::kNotNumber},
      {"trailing dot", "5.", Want::kNotNumber},
      {"bare minus", "-", Want::kNotNumber},
      {"double minus", "--5", Want::kNotNumber},
      {"minus and plus", "-+5", Want::kNotNumber},
      {"word", "ten", Want::kNotNumber},
      {"digits then word", "80abc", Want::kNotNumber},
      {"NUL inside", std::string("8\0" "0", 3), Want::kNotNumber},
      {"full-width digit", "\xef\xbc\x98", Want::kNotNumber},
      {"infinity", "inf", Want::kNotNumber},
      {"past every type", "99999999999999999999999999", Want::kOutOfRange},
      {"far below every type", "-99999999999999999999999999", Want::kOutOfRange},
      {"2^64", "18446744073709551616", Want::kOutOfRange},
  };
  for (const Case& c : kRefusedEverywhere) {
    SCOPED_TRACE(c.name);
    expectParse<int8_t>(c.text, c.want);
    expectParse<uint8_t>(c.text, c.want);
    expectParse<int16_t>(c.text, c.want);
    expectParse<uint16_t>(c.text, c.want);
    expectParse<int32_t>(c.text, c.want);
    expectParse<uint32_t>(c.text, c.want);
    expectParse<int64_t>(c.text, c.want);
    expectParse<uint64_t>(c.text, c.want);
  }
}

TEST(ParseInt, EachTypeHoldsItsEdgesAndRefusesOnePast) {
  expectParse<uint8_t>("255", Want::kValue, 255);
  expectParse<uint8_t>("256", Want::kOutOfRange);
  expectParse<int8_t>("-128", Want::kValue, -128);
  expectParse<int8_t>("-129", Want::kOutOfRange);
  expectParse<uint16_t>("65535", Want::kValue, 65535);
  expectParse<uint16_t>("65536", Want::kOutOfRange);
  expectParse<int32_t>("2147483647", Want::kValue, 2147483647);
  expectParse<int32_t>("2147483648", Want::kOutOfRange);
  expectParse<int32_t>("-2147483649", Want::kOutOfRange);
  expectParse<uint32_t>("4294967295", Want::kValue, 4294967295LL);
  expectParse<uint32_t>("4294988299", Want::kOutOfRange);
  expectParse<int64_t>("-9223372036854775808", Want::kValue, INT64_MIN);
  expectParse<int64_t>("9223372036854775808", Want::kOutOfRange);
  // 2^64-1 is no -1: past a signed type it is out of range.
  expectParse<int64_t>("18446744073709551615", Want::kOutOfRange);
  auto top = ParseInt<uint64_t>("18446744073709551615");
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(*top, UINT64_MAX);
  // A negative number for an unsigned type is out of its range.
  expectParse<uint16_t>("-1", Want::kOutOfRange);
  expectParse<uint64_t>("-0", Want::kOutOfRange);
  expectParse<int16_t>("-0", Want::kValue, 0);
  // Leading zeros do not change the value.
  expectParse<uint16_t>("007", Want::kValue, 7);
  expectParse<uint16_t>("0000000000000000000000080", Want::kValue, 80);
}

TEST(ParseInt, RangeIsTheCallersAndNamedInTheError) {
  struct Case {
    std::string text;
    bool ok;
    std::string message;
  };
  const Case kCases[] = {
      {"1", true, ""},
      {"65535", true, ""},
      {"0", false, "\"0\" is out of range: want 1 to 65535"},
      {"65536", false, "\"65536\" is out of range: want 1 to 65535"},
      {"99999", false, "\"99999\" is out of range: want 1 to 65535"},
      {"4294988299", false, "\"4294988299\" is out of range: want 1 to 65535"},
      {"99999999999", false, "\"99999999999\" is out of range: want 1 to 65535"},
      {"-80", false, "\"-80\" is out of range: want 1 to 65535"},
      {"", false, "\"\" is not a whole number"},
      {"8o", false, "\"8o\" is not a whole number"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto port = ParsePort(c.text);
    EXPECT_EQ(port.has_value(), c.ok);
    if (!port) {
      EXPECT_EQ(port.error().Message(), c.message);
    }
  }
  auto days = ParseInt<int>("3651", 0, 3650);
  ASSERT_FALSE(days.has_value());
  EXPECT_EQ(days.error().Message(), "\"3651\" is out of range: want 0 to 3650");
}

TEST(ParseHex, ReadsDigitsOfEitherCaseOnly) {
  EXPECT_EQ(ParseHex<uint16_t>("1F90").value_or(0), 0x1f90);
  EXPECT_EQ(ParseHex<uint8_t>("ff").value_or(0), 0xff);
  EXPECT_EQ(ParseHex<uint32_t>("0100007F").value_or(0), 0x0100007fu);
  for (std::string_view bad : {"", "0x10", "+f", "g", " f", "f "}) {
    SCOPED_TRACE(bad);
    auto got = ParseHex<uint32_t>(bad);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(Is(got.error(), ErrNotNumber));
  }
  auto past = ParseHex<uint16_t>("10000");
  ASSERT_FALSE(past.has_value());
  EXPECT_TRUE(Is(past.error(), ErrOutOfRange));
}

}  // namespace
}  // namespace brisel
