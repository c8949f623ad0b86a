// Lexical operations on Windows path text (this build runs on Linux, where
// the standard library knows only POSIX paths): volume prefixes, cleaning,
// parent folders, joining, and Unicode case-insensitive comparison.
// Thread safety: pure functions; safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace brisel::pathrules {

// Length of the leading volume: "C:", "\\host\share", "\\?\C:",
// "\\.\PIPE", "\\?\UNC\host\share"; 0 when there is none.
std::size_t volumeLen(std::string_view p);
// The shortest equivalent path by lexical processing, as Windows' Clean:
// "\" separators, repeated ones collapsed, "." dropped, ".." resolved, no
// trailing separator except at a root; "." for an empty result.
std::string cleanPath(std::string_view p);
// The path less its last element, cleaned ("C:\" for "C:\Users").
std::string dirPath(std::string_view p);
// a and b joined by "\" and cleaned.
std::string joinPath(std::string_view a, std::string_view b);
// Lower-case by the simple Unicode mapping (invalid UTF-8 bytes kept).
std::string lowerUnicode(std::string_view s);
// Equal under simple Unicode case folding.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace brisel::pathrules
