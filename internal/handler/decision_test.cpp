#include "internal/handler/decision.h"

#include <gtest/gtest.h>

namespace brisel::handler {
namespace {

TEST(DecisionRecords, ParseBlockMode) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;  // empty: an error
    std::string err;
  };
  const Case cases[] = {
      {"nxdomain", "nxdomain", "nxdomain", ""},
      {"zeroip", "zeroip", "zeroip", ""},
      {"nodata", "nodata", "nodata", ""},
      {"refused", "refused", "refused", ""},
      {"mixed case is lowered", "ZeroIP", "zeroip", ""},
      {"a leading blank is not trimmed", " nodata", "",
       "unknown block mode \" nodata\": want nxdomain, zeroip, nodata or refused"},
      {"empty", "", "", "unknown block mode \"\": want nxdomain, zeroip, nodata or refused"},
      {"quoted as passed", "NX\"Domain", "",
       "unknown block mode \"NX\\\"Domain\": want nxdomain, zeroip, nodata or refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = ParseBlockMode(c.input);
    if (c.want.empty()) {
      ASSERT_FALSE(m.has_value());
      EXPECT_EQ(m.error().Message(), c.err);
    } else {
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(*m, c.want);
    }
  }
}

}  // namespace
}  // namespace brisel::handler
