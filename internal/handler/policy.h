// The query handler's policy: everything besides the filter engine's rules
// that decides a query (pause end, spent sites, schedules, look-alikes,
// rebinding, the upstream, safe search, block mode), as one immutable
// value. The engine builds a whole new Policy from the settings and swaps it
// in; a query reads one snapshot for its whole life.
// Thread safety: a plain value; immutable once published.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/time.h"
#include "internal/dnsproxy/proxy.h"
#include "internal/decision/decision.h"
#include "internal/lookalike/lookalike.h"
#include "internal/safesearch/safesearch.h"
#include "internal/schedule/schedule.h"

namespace brisel::handler {

// The upstream in use.
struct Upstream {
  std::string Name;      // the provider's display name (may be empty)
  bool Filters = false;  // the provider blocks names by itself
  // The provider's unfiltered sibling as a per-request override; null when
  // it has none.
  std::shared_ptr<dnsproxy::CustomUpstreamConfig> Allowed;
  bool operator==(const Upstream&) const = default;
};

struct Policy {
  // How blocked queries are answered (the canary is always NXDOMAIN).
  decision::BlockMode Mode{decision::ModeNXDomain};
  // Rewrites to safe-search hosts; null turns safe search off.
  std::shared_ptr<const safesearch::Table> SafeSearch;
  // Windows in which groups block or are allowed; null means none.
  std::shared_ptr<const schedule::Table> Schedule;
  // Filtering is paused before this time; zero means no pause.
  Time PauseUntil;
  // Sites whose daily time is spent: lower case, no trailing dot.
  std::vector<std::string> Spent;
  // Names imitating a known site are blocked; null turns that off.
  std::shared_ptr<const lookalike::Matcher> Lookalikes;
  // Public names may answer with addresses on this network.
  bool AllowRebinding = false;
  // Who answers forwarded queries.
  handler::Upstream Upstream;

  bool Paused(Time at) const { return !PauseUntil.IsZero() && at.Before(PauseUntil); }
};

}  // namespace brisel::handler
