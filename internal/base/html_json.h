// JSON text that stays inert inside a web page or a script: the one writer
// of it for every file and answer a page may read.
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/json.h"

namespace brisel {

// The JSON text with "<", ">", "&", U+2028 and U+2029 written as \u
// escapes. Those characters appear in JSON text only inside strings, so
// replacing them everywhere escapes exactly the texts and keeps the value.
std::string EscapeJSONForHTML(std::string text);

// IndentJSON(j), escaped as above.
std::string HTMLSafeJSON(const Json& j);
// The JSON string literal of text (CompactJSON), escaped as above.
std::string HTMLSafeJSONString(std::string_view text);

}  // namespace brisel
