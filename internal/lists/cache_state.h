// What the lists cache holds, as the interface's health checks read it
// without asking the engine: how many lists are cached, how old the oldest
// is, how many are past an age limit, and how the security lists' content
// has moved. Also the catalogue row of a list id.
// Thread safety: plain reads of files and read-only tables; safe for
// concurrent use.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/lists/lists.h"

namespace brisel::lists {

struct CacheState {
  std::string Dir;                     // the folder read
  Time Oldest;                         // earliest fetched_at counted; zero when none
  Time Newest;                         // latest fetched_at counted
  int Lists = 0;                       // lists counted
  int Stale = 0;                       // counted lists fetched before the cut-off
  int Security = 0;                    // counted lists of the "security" group
  int SecurityDated = 0;               // of those, the ones that record changed_at
  std::vector<std::string> Unchanged;  // security lists unchanged for over 7 days, in folder order
  Time LastChange;                     // latest changed_at of the security lists
  int Failed = 0;                      // lists not counted whose last download failed
  std::string Failure;                 // the first of those failures' errors, in folder order

  // The time since Oldest at now; zero when Oldest is zero.
  Duration Age(Time now) const;
};

// Reads every "<id>.meta.json" of dir (by file name) whose id the filter
// accepts (no filter: every id), and the "<id>.failed" records of those
// not counted. A record that cannot be read or has no
// fetched_at is not counted. A list is stale when fetched before now minus
// max_age (24 h when max_age is not above zero). A folder that does not
// exist gives a state with only Dir set; any other listing error is
// returned.
[[nodiscard]] Result<CacheState> ReadCacheState(const std::string& dir, Duration max_age,
                                                const std::function<bool(std::string_view)>& filter = nullptr);
[[nodiscard]] Result<CacheState> ReadCacheStateAt(const std::string& dir, Duration max_age,
                                                  const std::function<bool(std::string_view)>& filter, Time now);

// The catalogue row with exactly this id (DNS lists, then the content
// filter's). Error: "unknown list {:?}".
[[nodiscard]] Result<Source> SourceByID(std::string_view id);

}  // namespace brisel::lists
