// The two transports of a download: an HTTP(S) GET through libcurl
// (redirects followed, compressed transfer encodings decoded, a time-out,
// cancellation by context, a cap on the body) and the reading of one member
// of a gzip-compressed tar archive through libarchive; and the list fetcher
// built over them. Kept apart from internal/lists so that the settings and
// the filter, which link the lists, never bring curl or libarchive along.
// Thread safety: every call uses its own handles; safe for concurrent use.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/lists/fetcher.h"
#include "internal/lists/transport.h"

namespace brisel::download {

using lists::HTTPRequest;
using lists::HTTPResponse;

// Performs a GET. A body that goes past MaxBody is cut there (Truncated
// set, the transfer stopped); bodies of other statuses than 200 are
// dropped. Only http and https are followed, at most 10 redirects. Errors
// are transport failures: the time-out, a refused connection, TLS, the
// context ending (its own error kind).
[[nodiscard]] brisel::Result<HTTPResponse> httpGet(const Context& ctx, const HTTPRequest& req);

// Reads the member named `member` (backslashes in entry names count as "/") of
// the gzip-compressed tar archive in data, keeping at most maxBytes (truncated
// set when the member is longer). Errors name the list id: "opening {:?} as
// gzip: <cause>", "{:?} not found in archive {:?}" (member, id) and "reading
// archive {:?}: <cause>".
[[nodiscard]] brisel::Result<std::string> readArchiveMember(std::string_view data,
                                                            const std::string& member,
                                                            const std::string& id,
                                                            size_t maxBytes, bool& truncated);

// Both operations above, for the list fetcher.
lists::Transport ListTransport();

// A list fetcher over the cache folder that downloads through this package
// (lists::NewFetcher with ListTransport()).
[[nodiscard]] brisel::Result<std::shared_ptr<lists::Fetcher>> NewFetcher(const std::string& dir,
                                                                         lists::FetcherOptions opts = {});

}  // namespace brisel::download
