// Hash sets and maps keyed by text that the query path can probe with a
// string_view, without building a std::string for every look-up.
// Thread safety: plain containers; const use is safe concurrently.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

namespace brisel::filter {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using TextSet = boost::unordered_flat_set<std::string, TextHash, std::equal_to<>>;
template <class V>
using TextMap = boost::unordered_flat_map<std::string, V, TextHash, std::equal_to<>>;

}  // namespace brisel::filter
