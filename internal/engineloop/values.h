// How the loops write lists in log values: a compact JSON array, so that
// sentences with blanks stay apart ("[\"a b\",\"c\"]").
// Thread safety: a pure function.
#pragma once

#include <string>
#include <vector>

namespace brisel::engineloop {

std::string listValue(const std::vector<std::string>& items);

}  // namespace brisel::engineloop
