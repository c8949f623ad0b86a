// What the list fetcher asks of a download: one HTTP(S) GET and the reading
// of one member of a gzip-compressed tar archive. The fetcher is handed an
// implementation (internal/download: libcurl and libarchive), so this
// package, which the settings and the filter link, stays free of network
// and archive libraries.
// Thread safety: plain values; a Transport's functions must be safe for
// concurrent use (the fetcher may load lists on several threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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

// An address as an error or a log may show it: without the user name and
// password an address may carry before its host, and without its query and
// fragment, where list services put their access tokens. What is left
// still says which list and which server.
std::string ShownAddress(std::string_view url);

// The two operations, as download::httpGet and download::readArchiveMember
// describe them.
struct Transport {
  std::function<brisel::Result<HTTPResponse>(const Context& ctx, const HTTPRequest& req)> Get;
  std::function<brisel::Result<std::string>(std::string_view data, const std::string& member,
                                            const std::string& id, size_t maxBytes, bool& truncated)>
      ReadArchive;
};

}  // namespace brisel::lists
