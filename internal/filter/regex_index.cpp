// The regular-expression prefilter: a tree of RE2 sets over consecutive runs
// of expressions, walked left to right.
#include "internal/filter/regex_index.h"

#include <algorithm>

#include <re2/re2.h>
#include <re2/set.h>

namespace brisel::filter {
namespace {

// No automaton covers more expressions than this: one set over tens of
// thousands of expressions needs hundreds of megabytes to compile, while a
// run over a few groups costs little more than over one.
constexpr uint32_t kGroup = 2048;
// Children per node, and the largest run tried one by one: an automaton
// run costs about as much as trying eight expressions directly.
constexpr uint32_t kFanOut = 16;
constexpr uint32_t kLeaf = 8;
// Memory for one set: its program and its lazily built automaton, which
// grows with the variety of names it has seen. The sets of the top row are
// asked about every name and get room enough not to start over often; the
// ones below are asked only when the one above finds something. A set whose
// program does not fit is left out and its children decide instead.
constexpr int64_t kTopSetMem = 32 << 20;
constexpr int64_t kSetMem = 4 << 20;

RE2::Options SetOptions(bool top) {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_max_mem(top ? kTopSetMem : kSetMem);
  return o;
}

// Whether an expression compiled with a means in a set compiled with b what
// it means on its own (memory limits and logging aside).
bool SameSyntax(const RE2::Options& a, const RE2::Options& b) {
  return a.encoding() == b.encoding() && a.posix_syntax() == b.posix_syntax() &&
         a.longest_match() == b.longest_match() && a.literal() == b.literal() &&
         a.never_nl() == b.never_nl() && a.dot_nl() == b.dot_nl() &&
         a.never_capture() == b.never_capture() && a.case_sensitive() == b.case_sensitive() &&
         a.perl_classes() == b.perl_classes() && a.word_boundary() == b.word_boundary() &&
         a.one_line() == b.one_line();
}

}  // namespace

struct RegexIndex::Node {
  uint32_t lo = 0, hi = 0;  // the expressions [lo, hi)
  int32_t set = -1;         // index into the sets, or none: always walked into
  uint32_t firstKid = 0, kids = 0;
};

struct RegexIndex::Sets {
  std::vector<std::unique_ptr<RE2::Set>> all;
};

RegexIndex::RegexIndex(const std::vector<const re2::RE2*>& exprs)
    : size_(exprs.size()), sets_(std::make_unique<Sets>()) {
  for (uint32_t lo = 0; lo < exprs.size(); lo += kGroup) {
    const auto hi = static_cast<uint32_t>(std::min<size_t>(exprs.size(), lo + kGroup));
    roots_.push_back(build(exprs, lo, hi));
  }
}

RegexIndex::~RegexIndex() = default;

size_t RegexIndex::automata() const { return sets_->all.size(); }

// Builds the node over [lo, hi) and its subtree; returns its index.
uint32_t RegexIndex::build(const std::vector<const re2::RE2*>& exprs, uint32_t lo, uint32_t hi) {
  const auto at = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back(Node{lo, hi});
  if (hi - lo <= kLeaf) return at;
  const RE2::Options opts = SetOptions(hi - lo > kGroup / kFanOut);
  auto set = std::make_unique<RE2::Set>(opts, RE2::UNANCHORED);
  for (uint32_t i = lo; i < hi; ++i) {
    // An expression the set cannot stand for exactly is replaced by the
    // empty one, which matches every text: the node is then always walked.
    const RE2& re = *exprs[i];
    if (!SameSyntax(re.options(), opts) || set->Add(re.pattern(), nullptr) < 0) {
      set->Add("", nullptr);
    }
  }
  if (set->Compile()) {
    nodes_[at].set = static_cast<int32_t>(sets_->all.size());
    sets_->all.push_back(std::move(set));
  }
  // Children over equal shares; their indexes follow one another.
  const uint32_t n = hi - lo;
  const uint32_t share = std::max(kLeaf, (n + kFanOut - 1) / kFanOut);
  // A child's subtree lies between it and its next sibling, so the children
  // are listed apart.
  std::vector<uint32_t> kids;
  for (uint32_t a = lo; a < hi; a += share) {
    kids.push_back(build(exprs, a, std::min(hi, a + share)));
  }
  nodes_[at].firstKid = static_cast<uint32_t>(kidIndex_.size());
  nodes_[at].kids = static_cast<uint32_t>(kids.size());
  kidIndex_.insert(kidIndex_.end(), kids.begin(), kids.end());
  return at;
}

bool RegexIndex::walk(std::string_view text, Callback cb, void* ctx) const {
  for (uint32_t r : roots_) {
    if (walkNode(r, text, cb, ctx)) return true;
  }
  return false;
}

bool RegexIndex::walkNode(uint32_t at, std::string_view text, Callback cb, void* ctx) const {
  const Node& n = nodes_[at];
  if (n.set >= 0) {
    // Without an output vector the set allocates nothing. An automaton out
    // of memory answers "no match" with an error: then the node is walked.
    RE2::Set::ErrorInfo err{RE2::Set::kNoError};
    if (!sets_->all[n.set]->Match(text, nullptr, &err) && err.kind == RE2::Set::kNoError) {
      return false;
    }
  }
  if (n.kids == 0) {
    for (uint32_t i = n.lo; i < n.hi; ++i) {
      if (cb(ctx, i)) return true;
    }
    return false;
  }
  for (uint32_t k = 0; k < n.kids; ++k) {
    if (walkNode(kidIndex_[n.firstKid + k], text, cb, ctx)) return true;
  }
  return false;
}

}  // namespace brisel::filter
