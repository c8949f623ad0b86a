#include "internal/base/html_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace brisel {
namespace {

// Every escaped character keeps the value: the text parses back to the
// object it was written from, and none of the five is left raw.
TEST(HTMLSafeJSON, EscapesAndKeepsTheValue) {
  const Json j = {{"name", "</script><b>&amp;\xE2\x80\xA8line\xE2\x80\xA9"}, {"n", 1}};
  const std::string text = HTMLSafeJSON(j);
  for (const char* raw : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    EXPECT_EQ(text.find(raw), std::string::npos) << raw;
  }
  EXPECT_NE(text.find("\\u003c/script\\u003e"), std::string::npos) << text;
  auto back = ParseJSON(text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, j);
}

// One string literal, as the writers of page scripts and browser policies
// put it in their text: the usual escapes, the page's five characters as
// \u escapes, and any other byte kept.
TEST(HTMLSafeJSON, StringLiterals) {
  struct Case {
    std::string_view name, in, want;
  };
  const Case cases[] = {
      {"plain", "div.ad", R"("div.ad")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"control characters", "a\n\t\b\x01", R"("a\n\t\b\u0001")"},
      {"page characters", "</script>&", R"("\u003c/script\u003e\u0026")"},
      {"line separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", R"("a\u2028b\u2029")"},
      {"other text kept", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const Case& c : cases) EXPECT_EQ(HTMLSafeJSONString(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace brisel
