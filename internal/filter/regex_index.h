// A prefilter for a long run of regular expressions tried in order against
// one text: the expressions are grouped into RE2 sets (one automaton per
// group, a tree of smaller groups under it), so a text none of them matches
// costs a few automaton runs instead of one run per expression. It only
// narrows: the caller still tries each candidate itself, so what matches and
// in which order is unchanged.
// Thread safety: built once, immutable afterwards; safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

namespace re2 {
class RE2;
}  // namespace re2

namespace brisel::filter {

class RegexIndex {
 public:
  // Builds over exprs; candidate i stands for exprs[i]. The sets compile the
  // patterns again, so the index keeps no pointer into exprs.
  explicit RegexIndex(const std::vector<const re2::RE2*>& exprs);
  ~RegexIndex();
  RegexIndex(const RegexIndex&) = delete;
  RegexIndex& operator=(const RegexIndex&) = delete;

  size_t size() const { return size_; }
  // Number of automata built (for tests and the benchmark).
  size_t automata() const;

  // Calls visit(i) in increasing i for every expression that may match
  // text, a superset of those that do, until visit returns true; returns
  // whether it did. Allocates nothing.
  template <class Visit>
  bool forEach(std::string_view text, Visit&& visit) const {
    using V = std::remove_reference_t<Visit>;
    auto call = [](void* v, uint32_t i) { return static_cast<bool>((*static_cast<V*>(v))(i)); };
    return walk(text, call, const_cast<void*>(static_cast<const void*>(&visit)));
  }

 private:
  struct Node;
  struct Sets;
  using Callback = bool (*)(void*, uint32_t);
  bool walk(std::string_view text, Callback cb, void* ctx) const;
  bool walkNode(uint32_t node, std::string_view text, Callback cb, void* ctx) const;
  uint32_t build(const std::vector<const re2::RE2*>& exprs, uint32_t lo, uint32_t hi);

  size_t size_ = 0;
  std::vector<Node> nodes_;
  std::vector<uint32_t> roots_;
  std::vector<uint32_t> kidIndex_;  // the children of each node, one run per node
  std::unique_ptr<Sets> sets_;
};

}  // namespace brisel::filter
