// The JSON form of a site's activity as the interface receives it, keys in
// lower camel case: "site", "activeMinutes", "blockedMinutes", "lookups",
// "blocked", "first", "last" (RFC 3339 in the local zone). Kept apart from
// store.h so that the JSON library stays out of the store's main header.
// Thread safety: pure functions.
#pragma once

#include <vector>

#include "internal/base/json.h"
#include "internal/store/store.h"

namespace brisel::store {

Json SiteUsageToJSON(const SiteUsage& u);
Json SiteUsagesToJSON(const std::vector<SiteUsage>& sites);

}  // namespace brisel::store
