// The compact domain set: every blocked name of the loaded lists, stored
// label-reversed ("a.b.c" as "c.b.a") in one sorted byte blob with 32-bit
// offsets and list numbers, so that a domain and everything under it sort
// together. A look-up asks, for each suffix domain of the query, a presence
// filter and then a hash index into the sorted entries.
// Thread safety: a built Set is immutable and safe for concurrent use; a
// Builder is confined to the one thread that fills and builds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/domainset/large_alloc.h"

namespace brisel::domainset {

// Longest host name the set stores or matches, in bytes.
inline constexpr size_t kMaxName = 253;

// Appends the reversed form of name to out: labels in reverse order joined
// by ".", ASCII A-Z lowered, other bytes kept; empty labels stay empty.
void appendReversed(std::string& out, std::string_view name);
// Turns a reversed name back into a normal one (no case change).
std::string unreverse(std::string_view reversed);

class Set {
 public:
  Set() = default;

  // Number of entries.
  size_t Len() const { return ids_.size(); }
  // Bytes the set holds: the names, four bytes for each offset and each
  // list number, and the two look-up aids (about ten bytes a name).
  size_t MemBytes() const {
    return blob_.size() + 4 * offs_.size() + 4 * ids_.size() + 8 * filter_.size() +
           4 * table_.size();
  }
  // Entry i (below Len) in normal form with its list number, for listings.
  std::pair<std::string, int32_t> Entry(size_t i) const {
    return {unreverse(nameAt(i)), ids_[i]};
  }

  // Calls fn(name, list) for every entry that equals host or one of its
  // parent domains, shortest suffix first ("c", "b.c", "a.b.c"), every list
  // number of a name in turn, until fn returns false. host is trimmed, one
  // trailing dot removed and compared without ASCII case; an empty host or
  // one over 253 bytes matches nothing. name is valid only during the call.
  // Allocates nothing: the query and the names live in fixed buffers.
  template <class F>
  void MatchAll(std::string_view host, F&& fn) const;

 private:
  friend class Builder;
  friend class Snapshot;

  // Position of the first entry whose reversed name equals p, or Len();
  // mixed is p's hash (hashOf).
  size_t find(std::string_view p, uint64_t mixed) const;
  std::string_view nameAt(size_t i) const {
    return std::string_view(blob_).substr(offs_[i], offs_[i + 1] - offs_[i]);
  }

  // Names are hashed byte by byte (FNV-1a), so that one walk over a
  // reversed query gives the hash of every suffix domain, then mixed.
  static constexpr uint64_t kHashSeed = 0xcbf29ce484222325ULL;
  static uint64_t hashStep(uint64_t h, char c) {
    return (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  }
  static uint64_t hashMix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }
  static uint64_t hashOf(std::string_view reversed) {
    uint64_t h = kHashSeed;
    for (char c : reversed) h = hashStep(h, c);
    return hashMix(h);
  }

  // The presence filter: a blocked Bloom filter, two bits in one word per
  // stored name. It never rejects a stored name and passes about one
  // absent suffix in twenty, so most queries end here.
  static uint64_t filterBits(uint64_t mixed) {
    return (uint64_t{1} << (mixed & 63)) | (uint64_t{1} << ((mixed >> 6) & 63));
  }
  const uint64_t& filterWord(uint64_t mixed) const {
    return filter_[(mixed >> 12) & (filter_.size() - 1)];
  }
  bool mayHold(uint64_t mixed) const {
    const uint64_t bits = filterBits(mixed);
    return (filterWord(mixed) & bits) == bits;
  }
  // The exact index: open addressing with linear probing from the hash's
  // top bits; a slot holds one plus the position of the first entry of a
  // distinct name, 0 when empty.
  size_t slotOf(uint64_t mixed) const { return static_cast<size_t>(mixed >> tableShift_); }
  void buildIndex();

  // Writes the normal form of a reversed name (at most kMaxName bytes)
  // into out and returns its length.
  static size_t unreverseInto(std::string_view reversed, char* out);
  // Reverses host into buf (at least kMaxName bytes); returns the length,
  // or 0 when host matches nothing.
  static size_t reverseQuery(std::string_view host, char* buf);

  template <class T>
  using Array = std::vector<T, LargeAlloc<T>>;
  std::basic_string<char, std::char_traits<char>, LargeAlloc<char>> blob_;  // reversed names
                                  // end to end, ascending
  Array<uint32_t> offs_;          // n + 1 starts; the last is blob_.size()
  Array<int32_t> ids_;            // list number of each entry
  Array<uint64_t> filter_;        // presence filter; a power of two words
  Array<uint32_t> table_;         // exact index; a power of two slots
  int tableShift_ = 64;           // 64 - log2(table_.size())
};

// Gives the class of a list number: names are merged away only against
// earlier names of the same class.
using ClassFunc = std::function<int(int32_t)>;

class Builder {
 public:
  Builder() = default;

  // Adds a normalised host name with its list number. An empty name or one
  // of 254 bytes or more is ignored; nothing else is checked.
  void Add(std::string_view name, int32_t list);
  // Number of names added so far.
  size_t Len() const { return ids_.size(); }

  // Sorts the names and drops, within each class, every name equal to or
  // under the name kept just before it; classOf may be empty (one class).
  // Leaves the builder empty.
  Set BuildClasses(const ClassFunc& classOf);

 private:
  friend Builder NewBuilder(size_t n);
  std::string blob_;
  std::vector<uint32_t> offs_;
  std::vector<int32_t> ids_;
};

// An empty builder with room for about n names (18 bytes of name each).
Builder NewBuilder(size_t n);

template <class F>
void Set::MatchAll(std::string_view host, F&& fn) const {
  if (ids_.empty()) return;
  char rev[kMaxName];
  const size_t len = reverseQuery(host, rev);
  if (len == 0) return;
  // First the hash of every suffix domain, fetching their filter words
  // together, so that the memory waits overlap instead of adding up.
  // Empty labels count: a name of dots has a suffix at every byte.
  uint64_t mixed[kMaxName];
  uint8_t ends[kMaxName];
  size_t k = 0;
  uint64_t h = kHashSeed;
  for (size_t i = 1; i <= len; ++i) {
    h = hashStep(h, rev[i - 1]);
    if (i < len && rev[i] != '.') continue;
    mixed[k] = hashMix(h);
    ends[k] = static_cast<uint8_t>(i);
    __builtin_prefetch(&filterWord(mixed[k]));
    ++k;
  }
  char name[kMaxName];
  for (size_t j = 0; j < k; ++j) {
    if (!mayHold(mixed[j])) continue;
    const std::string_view prefix(rev, ends[j]);
    size_t pos = find(prefix, mixed[j]);
    if (pos == ids_.size()) continue;
    const std::string_view normal(name, unreverseInto(prefix, name));
    for (; pos < ids_.size() && nameAt(pos) == prefix; ++pos) {
      if (!fn(normal, ids_[pos])) return;
    }
  }
}

}  // namespace brisel::domainset
