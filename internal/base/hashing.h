// Hash sets and maps keyed by text that the query path can probe with a
// string_view, without building a std::string for every look-up, and a
// hash fast enough for host names (a few multiplications for a typical
// name; the tables mix the result further).
// Thread safety: plain containers; const use is safe concurrently.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

namespace brisel {

// Eight bytes at a time, each folded in by a multiplication; the length
// seeds the state so that texts differing only in trailing zero bytes differ.
inline uint64_t HashText(std::string_view s) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = s.size() * kMul;
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  return h;
}

// The set of characters in a text, one bit per class of bytes (each letter
// in either case, each digit, ".", "-", "_", the rest spread over the
// remaining bits). A text can contain another only if its mask covers the
// other's: a one-instruction test before a substring search.
inline uint64_t CharMask(std::string_view s) {
  static constexpr auto kBit = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
      if (c >= 'a' && c <= 'z') {
        t[c] = static_cast<uint8_t>(c - 'a');
      } else if (c >= 'A' && c <= 'Z') {
        t[c] = static_cast<uint8_t>(c - 'A');
      } else if (c >= '0' && c <= '9') {
        t[c] = static_cast<uint8_t>(26 + c - '0');
      } else if (c == '.') {
        t[c] = 36;
      } else if (c == '-') {
        t[c] = 37;
      } else if (c == '_') {
        t[c] = 38;
      } else {
        t[c] = static_cast<uint8_t>(39 + c % 25);
      }
    }
    return t;
  }();
  uint64_t m = 0;
  for (char c : s) m |= uint64_t{1} << kBit[static_cast<unsigned char>(c)];
  return m;
}

// Whether a text with mask `text` may contain one with mask `part`.
inline bool MayContain(uint64_t text, uint64_t part) { return (part & ~text) == 0; }

// A text with its hash already computed, for probing several tables.
struct Hashed {
  std::string_view text;
  size_t hash;
};

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return HashText(s); }
  size_t operator()(const Hashed& h) const { return h.hash; }
};

struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  bool operator()(const Hashed& a, std::string_view b) const { return a.text == b; }
  bool operator()(std::string_view a, const Hashed& b) const { return a == b.text; }
};

using TextSet = boost::unordered_flat_set<std::string, TextHash, TextEq>;
template <class V>
using TextMap = boost::unordered_flat_map<std::string, V, TextHash, TextEq>;

// A normalised host name and the hash of each of its suffix domains: the
// whole name, then the name without its first label, and so on down to the
// last label. One query hashes each suffix once for all its tables.
class HostName {
 public:
  explicit HostName(std::string_view name) : text_(name), mask_(CharMask(name)) {
    for (size_t start = 0;;) {
      const std::string_view s = name.substr(start);
      suffixes_.push_back(Hashed{s, HashText(s)});
      const size_t dot = name.find('.', start);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  std::string_view text() const { return text_; }
  // CharMask of the name.
  uint64_t mask() const { return mask_; }
  // The whole name with its hash.
  const Hashed& whole() const { return suffixes_.front(); }
  // The suffixes, longest first.
  const boost::container::small_vector<Hashed, 8>& suffixes() const { return suffixes_; }

 private:
  std::string_view text_;
  uint64_t mask_;
  boost::container::small_vector<Hashed, 8> suffixes_;
};

}  // namespace brisel
