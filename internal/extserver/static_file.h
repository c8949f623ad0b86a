// The pieces of serving one file over HTTP that need no socket: the HTTP
// date form of a modification time and back, the byte range a Range header
// asks of a file of known size, what the conditional headers decide, and
// the path of a request target.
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

// The conditional headers of a request for a file that exists (empty when
// absent). The file has no entity tag, so a tag never matches and only "*"
// does.
struct Conditions {
  std::string_view ifMatch, ifUnmodifiedSince, ifNoneMatch, ifModifiedSince, ifRange;
  bool getOrHead = true;
};
// What they decide, in the order of RFC 9110 section 13.2.2: go on, answer
// 304 Not Modified, or answer 412 Precondition Failed.
enum class Precondition { kProceed, kNotModified, kFailed };
Precondition Evaluate(const Conditions& c, std::time_t modified);
// Whether a Range header is honoured under the request's If-Range: with no
// If-Range, or one holding exactly the file's modification time when that
// time is at least a second before now (a strong validator). An entity tag
// or any other date means the file may have changed since the client's
// first part, so it gets the whole file rather than a splice of two.
bool RangeHolds(std::string_view if_range, std::time_t modified, std::time_t now);

// The path of a request target: the origin form up to "?", or the path of
// the absolute form ("http://127.0.0.1:18713/update.xml?x" gives
// "/update.xml"; an absolute form without a path gives "/").
std::string_view TargetPath(std::string_view target);

}  // namespace brisel::extserver
