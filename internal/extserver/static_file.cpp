#include "internal/extserver/static_file.h"


#include "internal/base/number.h"
#include "internal/base/text.h"

namespace brisel::extserver {
namespace {

std::optional<uint64_t> number(std::string_view s) {
  auto n = ParseInt<uint64_t>(s);
  if (!n) return std::nullopt;
  return *n;
}

// Whether a date condition holds of the file: on a date it cannot read the
// header is ignored (true).
template <typename Holds>
bool dateHolds(std::string_view header, Holds holds) {
  auto t = ParseHTTPDate(header);
  return !t || holds(*t);
}

bool present(std::string_view header) { return !TrimSpace(header).empty(); }

}  // namespace

std::string HTTPDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

std::optional<std::time_t> ParseHTTPDate(std::string_view text) {
  const std::string s(TrimSpace(text));
  for (const char* form : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), form, &tm);
    if (end != nullptr && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

ByteRange ParseRange(std::string_view header, uint64_t size) {
  std::string_view h = TrimSpace(header);
  if (!h.starts_with("bytes=") || h.find(',') != std::string_view::npos) return {};
  h = TrimSpace(h.substr(6));
  const size_t dash = h.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view a = TrimSpace(h.substr(0, dash)), b = TrimSpace(h.substr(dash + 1));
  ByteRange r{ByteRange::kPart};
  if (a.empty()) {  // "-n": the last n bytes
    auto n = number(b);
    if (!n) return {};
    if (*n == 0 || size == 0) return {ByteRange::kUnsatisfiable};
    r.length = std::min(*n, size);
    r.first = size - r.length;
    return r;
  }
  auto first = number(a);
  if (!first) return {};
  if (*first >= size) return {ByteRange::kUnsatisfiable};
  uint64_t last = size - 1;
  if (!b.empty()) {
    auto l = number(b);
    if (!l || *l < *first) return {};
    last = std::min(*l, size - 1);
  }
  r.first = *first;
  r.length = last - *first + 1;
  return r;
}

Precondition Evaluate(const Conditions& c, std::time_t modified) {
  if (present(c.ifMatch)) {
    if (TrimSpace(c.ifMatch) != "*") return Precondition::kFailed;
  } else if (present(c.ifUnmodifiedSince) &&
             !dateHolds(c.ifUnmodifiedSince, [&](std::time_t t) { return modified <= t; })) {
    return Precondition::kFailed;
  }
  if (present(c.ifNoneMatch)) {
    // Only "*" matches a file without a tag, and it does match one that exists.
    if (TrimSpace(c.ifNoneMatch) != "*") return Precondition::kProceed;
    return c.getOrHead ? Precondition::kNotModified : Precondition::kFailed;
  }
  if (c.getOrHead && present(c.ifModifiedSince) &&
      !dateHolds(c.ifModifiedSince, [&](std::time_t t) { return modified > t; })) {
    return Precondition::kNotModified;
  }
  return Precondition::kProceed;
}

bool RangeHolds(std::string_view if_range, std::time_t modified, std::time_t now) {
  const std::string_view v = TrimSpace(if_range);
  if (v.empty()) return true;
  if (v.starts_with('"') || v.starts_with("W/")) return false;
  auto t = ParseHTTPDate(v);
  return t && *t == modified && now - modified >= 1;
}

std::string_view TargetPath(std::string_view target) {
  target = target.substr(0, target.find('?'));
  if (target.starts_with('/')) return target;
  const size_t scheme = target.find("://");
  if (scheme == std::string_view::npos) return target;
  const size_t path = target.find('/', scheme + 3);
  return path == std::string_view::npos ? std::string_view("/") : target.substr(path);
}

}  // namespace brisel::extserver
