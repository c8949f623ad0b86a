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

}  // namespace
}  // namespace brisel
