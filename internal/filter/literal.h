// Required literals: a piece of plain text that every match of a regular
// expression must contain, found by reading the expression conservatively.
// Rules use it as a pre-test, so a name without that text skips the
// expression; it never changes what an expression matches.
// Thread safety: pure function.
#pragma once

#include <string>
#include <string_view>

namespace brisel::filter {

// The longest text that every match of expr (RE2 syntax) must contain, or
// empty when none can be told with certainty. With foldCase the expression
// is read as case-insensitive: the text is in lower case and leaves out the
// letters whose case folding reaches beyond ASCII (k and s).
std::string requiredLiteral(std::string_view expr, bool foldCase);

}  // namespace brisel::filter
