// The index of one set of network rules: rules keyed by the host their
// pattern names, rules under their rarest 4-byte gram, and the short rest
// that is tried for every request. A request hashes each parent domain of
// its host once and each 4-byte window of its address once; a bitmap of
// the grams in use turns most windows away before any table is read.
// Thread safety: built once, then read-only.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "internal/adfilter/rules.h"
#include "internal/base/hashing.h"

namespace brisel::adfilter {

// What matching knows of one address.
struct Subject {
  std::string_view url;    // as sent
  std::string_view lower;  // A to Z lower-cased
  size_t hs = 0, he = 0;   // the host inside lower, end excluded
};

// The host's span inside an address ("scheme://user@host:port/...").
void hostSpan(std::string_view addr, size_t* hs, size_t* he);

struct Range {
  uint32_t off = 0, len = 0;
};

class NetIndex {
 public:
  // members index rules, in reading order.
  void build(const std::vector<NetRule>& rules, const std::vector<uint32_t>& members);
  bool empty() const { return count_ == 0; }
  bool hasHost(std::string_view key) const { return byHost_.contains(key); }
  size_t gramCount() const { return byGram_.size(); }
  size_t hostCount() const { return byHost_.size(); }
  size_t shortCount() const { return short_.size(); }

  // Rules stored under exactly this host key.
  template <class F>
  void eachUnder(std::string_view key, F&& visit) const {
    auto it = byHost_.find(key);
    if (it == byHost_.end()) return;
    for (uint32_t i = 0; i < it->second.len; ++i) visit(ids_[it->second.off + i]);
  }

  // Offers candidate rules in walk order (host buckets from the host up,
  // grams by position in the address, then the short list) until visit
  // answers true; returns whether it did.
  template <class F>
  bool each(const Subject& s, F&& visit) const {
    if (!byHost_.empty() && s.he > s.hs) {
      bool stop = false;
      forSuffixes(s.lower.substr(s.hs, s.he - s.hs), [&](std::string_view suffix) {
        if (stop) return;
        auto it = byHost_.find(suffix);
        if (it == byHost_.end()) return;
        for (uint32_t i = 0; i < it->second.len && !stop; ++i) stop = visit(ids_[it->second.off + i]);
      });
      if (stop) return true;
    }
    if (!byGram_.empty() && s.lower.size() >= 4) {
      const char* p = s.lower.data();
      for (size_t i = 0, n = s.lower.size() - 3; i < n; ++i) {
        uint32_t g;
        std::memcpy(&g, p + i, 4);
        if (!gramMaybe(g)) continue;
        auto it = byGram_.find(g);
        if (it == byGram_.end()) continue;
        for (uint32_t k = 0; k < it->second.len; ++k) {
          if (visit(ids_[it->second.off + k])) return true;
        }
      }
    }
    for (uint32_t id : short_) {
      if (visit(id)) return true;
    }
    return false;
  }

 private:
  static uint32_t gramBit(uint32_t g) { return (g * 0x9E3779B1u) >> 16; }
  bool gramMaybe(uint32_t g) const {
    uint32_t b = gramBit(g);
    return (gramBits_[b >> 6] >> (b & 63)) & 1;
  }

  std::vector<uint32_t> ids_;  // every bucket's rules, bucket after bucket
  boost::unordered_flat_map<std::string_view, Range, TextHash, TextEq> byHost_;
  boost::unordered_flat_map<uint32_t, Range> byGram_;
  std::array<uint64_t, 1024> gramBits_{};  // one bit per gram hash (65,536)
  std::vector<uint32_t> short_;
  size_t count_ = 0;
};

}  // namespace brisel::adfilter
