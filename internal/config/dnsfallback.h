// "dns-fallback.json": when the upstream resolver last fell back to the other
// operator's encrypted resolver or to plain DNS. The engine writes it as
// compact JSON (at most once a minute); the interface's resolver health
// check reads it. It is one base::RecordFile.
// Thread safety: plain values; the functions keep no state and are safe for
// concurrent use (writes and moves run under the record's lock).
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"

namespace brisel::config {

struct DNSFallback {
  Time AlternateAt;       // "alternate_at", not when zero
  std::string Alternate;  // "alternate", not when empty: provider display name
  Time PlainAt;           // "plain_at", not when zero

  bool operator==(const DNSFallback&) const = default;
};

Json ToJSON(const DNSFallback& f);
// Reads over *f; fails on a value of the wrong type or a bad time.
[[nodiscard]] Status FromJSON(const Json& j, DNSFallback* f);

// The record in "dns-fallback.json" in the folder; the zero record when the
// file is missing, unreadable or malformed (a reader only looks).
DNSFallback ReadDNSFallback(const std::string& folder);

// Writes the record compact (no indentation, no final new line) to
// "dns-fallback.json" in the folder, through a temporary file and a rename,
// under the record's lock.
[[nodiscard]] Status WriteDNSFallback(const std::string& folder, const DNSFallback& f);

// For the writer, before it writes: a record in the folder that is there
// but cannot be read as one is moved aside to "dns-fallback.json.damaged",
// kept for a person to look at rather than written over; that name, or
// empty when there was nothing to move.
[[nodiscard]] Result<std::string> MoveDamagedDNSFallbackAside(const std::string& folder);

}  // namespace brisel::config
