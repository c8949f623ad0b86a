// Whether a list of texts holds one text exactly: the one membership test
// the settings model's files share. Not part of the package's interface.
// Thread safety: a pure function.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::config {

inline bool ListHolds(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace brisel::config
