#include "internal/base/html_json.h"

#include <nlohmann/json.hpp>

#include "internal/base/text.h"

namespace brisel {

std::string EscapeJSONForHTML(std::string text) {
  text = ReplaceAll(text, "<", "\\u003c");
  text = ReplaceAll(text, ">", "\\u003e");
  text = ReplaceAll(text, "&", "\\u0026");
  text = ReplaceAll(text, "\xE2\x80\xA8", "\\u2028");
  return ReplaceAll(text, "\xE2\x80\xA9", "\\u2029");
}

std::string HTMLSafeJSON(const Json& j) { return EscapeJSONForHTML(IndentJSON(j)); }

std::string HTMLSafeJSONString(std::string_view text) { return EscapeJSONForHTML(CompactJSON(Json(std::string(text)))); }

}  // namespace brisel
