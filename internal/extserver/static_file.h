// The pieces of serving one file over HTTP that need no socket: the HTTP
// date form of a modification time and back, and the byte range a Range
// header asks of a file of known size.
// Thread safety: pure functions; safe for concurrent use.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::extserver {

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HTTPDate(std::time_t t);
// The IMF-fixdate form, the obsolete RFC 850 form and asctime's; nullopt
// for anything else.
std::optional<std::time_t> ParseHTTPDate(std::string_view text);

// What a Range header asks of a file of size bytes: the whole file (no
// header, a form we do not read, or several ranges, which a server may
// answer whole), one range, or nothing it can give (416).
struct ByteRange {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind = kWhole;
  uint64_t first = 0, length = 0;
};
ByteRange ParseRange(std::string_view header, uint64_t size);

}  // namespace brisel::extserver
