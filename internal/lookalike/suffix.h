// Public suffixes ("com", "co.uk", "github.io") from the public-suffix list:
// Debian's copy of the list (publicsuffix package) read through libpsl, with
// the distinction between the ICANN section (registries) and the private
// section (vendors that hand out names under their own domains).
// Thread safety: safe for concurrent use; the list is loaded once and only
// read afterwards.
#pragma once

#include <string>
#include <string_view>

namespace brisel::lookalike {

struct Suffix {
  std::string_view text;  // the longest public suffix of the host, a view into it
  bool icann = false;     // whether the rule that gave it is in the ICANN section
};

// The longest public suffix of host (lower case, no trailing dot) under
// either section. A top-level label the list does not know gives that label
// with icann false (the list's implicit "*" rule). An empty host gives an
// empty suffix. The view stays valid as long as host does.
Suffix PublicSuffix(const std::string& host);

}  // namespace brisel::lookalike
