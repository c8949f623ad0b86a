// Cosmetic rules: which lines are cosmetic, which are accepted, their four
// scopes (generic, restricted to all but some sites, site, entity) with the
// exceptions, procedural selectors, and the answer for one host.
// Thread safety: filled while lists are read, read-only afterwards.
#pragma once

#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "internal/adfilter/rules.h"
#include "internal/base/hashing.h"

namespace brisel::adfilter {

struct CosRule {
  std::string_view sel;
  const ProcSel* proc = nullptr;
  const DomainList* domains = nullptr;
};

// Splits a line at its first cosmetic separator; false when it has none or
// when the text before it is not a domain list.
bool splitCosmetic(std::string_view line, std::string_view* prefix, std::string_view* sep,
                   std::string_view* body);
bool isCosmetic(std::string_view line);
bool safeSelector(std::string_view s);
bool hasProceduralOp(std::string_view s);
bool parseProcedural(std::string_view s, ProcSel* out);

class CosmeticStore {
 public:
  CosmeticStore(Arena& arena, std::deque<DomainList>& domains) : arena_(arena), domains_(domains) {}
  // line must already live in the arena.
  bool add(std::string_view line);
  void addException(std::string_view sel, const ProcSel* proc, const DomainList* d);
  void build();
  adfilter::Cosmetic answer(std::string_view host, CosmeticOption opt) const;

 private:
  using Rules = std::vector<CosRule>;
  using RuleMap = boost::unordered_flat_map<std::string_view, Rules, TextHash, TextEq>;
  using SelSet = boost::unordered_flat_set<std::string_view, TextHash, TextEq>;

  bool excepted(const SelSet* ex, std::string_view sel) const;
  void exceptionsFor(std::string_view host, SelSet* out) const;
  // The generic selectors among a host's exceptions, sorted.
  std::vector<std::string_view> genericExcepted(const SelSet& ex) const;

  Arena& arena_;
  std::deque<DomainList>& domains_;
  std::deque<ProcSel> procs_;
  std::shared_ptr<std::vector<std::string_view>> generic_ = std::make_shared<std::vector<std::string_view>>();
  SelSet genericSet_;
  Rules restricted_;
  RuleMap specific_, entity_;
  SelSet genericExceptions_;
  RuleMap specificExceptions_, entityExceptions_;
};

std::vector<std::string_view> entityNames(std::string_view host);

}  // namespace brisel::adfilter
