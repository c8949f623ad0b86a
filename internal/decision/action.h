// The action of one filter decision: "block", "allow" or "none". Verdicts
// of the filter engine and the recorded decision events both carry it.
// Thread safety: plain values.
#pragma once

#include <string>
#include <string_view>

namespace brisel::decision {

// A decision's action, held as its text.
using Action = std::string;
// The query is answered with a block answer (or the upstream's own block).
inline constexpr std::string_view ActionBlock = "block";
// An allow rule of the owner or of a list matched; answered normally.
inline constexpr std::string_view ActionAllow = "allow";
// Nothing matched, or a block was lifted by a schedule or a pause.
inline constexpr std::string_view ActionNone = "none";

}  // namespace brisel::decision
