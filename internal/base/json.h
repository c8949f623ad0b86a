// JSON helpers over nlohmann::ordered_json (record fields keep the order in
// which they are defined): two-space indented text ending in a new line for
// files, compact text for wire formats, and parsing that returns an Error
// instead of throwing.
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"

namespace brisel {

using Json = nlohmann::ordered_json;

// Two-space indent and a final new line; non-ASCII kept as UTF-8.
std::string IndentJSON(const Json& j);
// No white space.
std::string CompactJSON(const Json& j);
// Parses text; errors carry the parser's message ("parse error at line 1 ...").
[[nodiscard]] Result<Json> ParseJSON(std::string_view text);

// Duration as JSON: written as its text; read from a text or an integer of
// nanoseconds. Errors: "parsing duration {:?}: <cause>" and
// "duration must be a string like \"5s\" or a nanosecond count: <cause>".
Json DurationToJSON(Duration d);
[[nodiscard]] Result<Duration> DurationFromJSON(const Json& j);

// Time as JSON: RFC 3339 text (see Time::RFC3339). Reading accepts RFC 3339.
Json TimeToJSON(Time t);
[[nodiscard]] Result<Time> TimeFromJSON(const Json& j);

}  // namespace brisel
