// How deeply a JSON text nests, found in one pass over its bytes before a
// parser or any recursive walk sees it: a call whose arguments nest tens of
// thousands of arrays deep would otherwise exhaust the stack of whatever
// copies, walks or frees it.
// Thread safety: pure function.
#pragma once

#include <string_view>

namespace brisel::uishell {

// The deepest nesting a call's body may have; the page's deepest record is
// far shallower.
inline constexpr int kDepthLimit = 64;

// True when arrays and objects nest deeper than `limit` in `json` (brackets
// inside strings do not count). Malformed text is left to the parser.
bool NestsDeeperThan(std::string_view json, int limit);

}  // namespace brisel::uishell
