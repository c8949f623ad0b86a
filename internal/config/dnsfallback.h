// "dns-fallback.json": when the upstream resolver last fell back to the other
// operator's encrypted resolver or to plain DNS. The engine writes it as
// compact JSON (at most once a minute); the interface's resolver health
// check reads it.
// Thread safety: plain values; the functions keep no state.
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
// file is missing, unreadable or malformed.
DNSFallback ReadDNSFallback(const std::string& folder);

// Writes the record compact (no indentation, no final new line) to
// "dns-fallback.json" in the folder, through a temporary file and a rename.
[[nodiscard]] Status WriteDNSFallback(const std::string& folder, const DNSFallback& f);

}  // namespace brisel::config
