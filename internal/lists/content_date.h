// When a list's content last changed: the date its own header states
// ("! Last modified: 05 Mar 2024 14:30 UTC"), else the server's
// Last-Modified header. The fetcher records it as `changed_at` so that the
// interface can tell a list that is fetched often but never updated.
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string_view>

#include "internal/base/time.h"

namespace brisel::lists {

// The content date of a downloaded list: the first plausible date in a
// header line ("!" or "#") among the first 60 lines whose key is "last
// modified", "last-modified", "last updated", "updated" or "timestamp";
// failing that the Last-Modified header read as an HTTP date. Plausible
// means in the year 2000 or later and no later than now + 24 hours.
std::optional<Time> contentDate(std::string_view text, std::string_view lastModified, Time now);

// The value of a header line read against the list date forms in order
// (RFC 3339, "05 Mar 2024 14:30 UTC" and its variants, ISO dates with and
// without time and zone, RFC 1123, the Unix date form): the first reading
// that is plausible at now. A zone abbreviation reads as UTC (GMT may carry
// an hour offset, "GMT+2"), as does a time without zone.
std::optional<Time> parseListDate(std::string_view value, Time now);

// An HTTP date in any of the three forms HTTP allows (IMF-fixdate, RFC 850
// and asctime).
std::optional<Time> parseHTTPDate(std::string_view value);

}  // namespace brisel::lists
