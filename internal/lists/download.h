// The two transports of a list download: an HTTP(S) GET through libcurl
// (redirects followed, compressed transfer encodings decoded, a time-out,
// cancellation by context, a cap on the body) and the reading of one member
// of a gzip-compressed tar archive through libarchive.
// Thread safety: every call uses its own handles; safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace brisel::lists {

struct HTTPRequest {
  std::string URL;
  std::vector<std::pair<std::string, std::string>> Headers;  // sent as given
  Duration Timeout = Second * 300;  // whole request, redirects included
  size_t MaxBody = 0;  // keep at most this many body bytes (0: no limit)
  std::string CAFile;  // tests only: trust this PEM file instead of the system's store
  // When set, a 200 answer's body goes here piece by piece (with the
  // announced length, -1 when none) instead of into Body; false stops the
  // transfer, which then ends without an error of its own.
  std::function<bool(std::string_view piece, int64_t announced)> Sink;
};

struct HTTPResponse {
  long Status = 0;             // of the final response, after redirects
  std::string StatusText;      // "404 Not Found"
  std::string ETag;            // the ETag header, verbatim
  std::string LastModified;    // the Last-Modified header, verbatim
  std::string Body;            // decoded; kept only for status 200
  bool Truncated = false;      // the body went on past MaxBody bytes
};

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

}  // namespace brisel::lists
