// The one GET both feeds are fetched with: the whole exchange bounded by 20
// seconds within the caller's context, and at most a given number of body
// bytes read.
// Thread safety: free of shared state; safe for concurrent use.
#pragma once

#include <cstddef>
#include <string>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/download/download.h"

namespace brisel::feedsig {

inline constexpr Duration kFetchTimeout = Second * 20;

// How the feeds reach the maker's server. The default trusts the system's
// certificate store; tests name their own authority.
struct Client {
  std::string CAFile;
};

// GETs url, keeping at most maxBody bytes of a 200 answer's body (the rest
// is not read). Errors are transport failures.
[[nodiscard]] Result<download::HTTPResponse> Get(const Context& ctx, const std::string& url, size_t maxBody,
                                              const Client& client);

}  // namespace brisel::feedsig
