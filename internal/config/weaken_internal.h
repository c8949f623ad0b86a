// Small helpers shared by the weakening rules (weaken.cpp, weaken_rules.cpp);
// not part of the package's interface.
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisel::config::weakening {

using Reasons = std::vector<std::string>;

// Moves the reasons of more to the end of out.
void append(Reasons& out, Reasons more);
// A flag that was on before the edit and is off after it.
inline bool turnedOff(bool old_flag, bool new_flag) { return old_flag && !new_flag; }
// Equal without regard to letter case, by Unicode simple case folding, so
// that C:\Spiele\Ärger.exe and c:\spiele\ärger.exe match as Windows does.
bool foldEqual(std::string_view a, std::string_view b);

}  // namespace brisel::config::weakening
