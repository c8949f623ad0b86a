// The engine's published snapshot: the list stores of one Load and the user
// tier of one LoadUser, immutable once published. Private to the engine.
// Thread safety: immutable after construction; safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "internal/domainset/domainset.h"
#include "internal/filter/adblock.h"
#include "internal/filter/engine.h"
#include "internal/filter/user_rules.h"

namespace brisel::filter {

// Everything one Load builds.
struct ListsState {
  std::shared_ptr<const domainset::Set> domains;  // null before Load and after Close
  std::shared_ptr<const AdblockTier> adblock;     // lists numbered below 2000
  std::shared_ptr<const AdblockTier> extra;       // the owner's custom lists
  boost::unordered_flat_map<int64_t, std::string> names;
  boost::unordered_flat_map<int64_t, int> classes;  // list number to group class
  boost::unordered_flat_set<int64_t> security;      // the serious lists
  ScopeFunc scope;                                  // this state's scope, for the main tier

  // The list's group class, and whether its allows are scoped (below 1000).
  Scope scopeOf(int64_t list) const;
  std::string_view nameOf(int64_t list) const;
  bool serious(int64_t list) const { return security.contains(list); }
};

// One published snapshot of the engine.
struct EngineState {
  std::shared_ptr<const ListsState> lists;  // never null
  std::shared_ptr<const UserTier> user;     // never null
  filter::Stats stats;
};

// A lists state with the scope function bound to it.
std::shared_ptr<ListsState> newListsState();

}  // namespace brisel::filter
