// What a Builder gathers and an Engine keeps: the arena of rule texts, the
// parsed rules, the three network indexes and the cosmetic store.
// Thread safety: built on one thread, read-only once the Engine exists.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "internal/adfilter/cosmetic.h"
#include "internal/adfilter/index.h"
#include "internal/adfilter/rules.h"

namespace brisel::adfilter {

struct EngineState {
  Arena arena;
  std::deque<DomainList> domains;
  std::deque<RuleExtra> extras;
  std::deque<std::unique_ptr<RE2>> regexes;
  std::vector<NetRule> rules;
  NetIndex block, allow, page;
  CosmeticStore cos{arena, domains};
  adfilter::Stats stats;
};

struct BuilderState {
  std::unique_ptr<EngineState> e = std::make_unique<EngineState>();
  ParseStore store{e->arena, e->domains, e->extras, e->regexes};
  std::vector<NetRule> parsed;           // reading order
  std::vector<uint64_t> keyHash;         // each parsed rule's badfilter key, hashed
  std::vector<std::string> badKeys;      // the badfilter keys seen
  boost::unordered_flat_set<uint64_t> badHash;
  int64_t skipped = 0, cosmetic = 0;
};

// The page flags of a request's page, and the rule that allowed it whole.
struct PageFlags {
  uint8_t flags = 0;
  const NetRule* document = nullptr;
};

}  // namespace brisel::adfilter
