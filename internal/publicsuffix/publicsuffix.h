// Public suffixes ("com", "co.uk", "github.io") from the public-suffix list:
// Debian's copy of the list (publicsuffix package) read through libpsl. Two
// views of it: every rule (the private section too: vendors that hand out
// names under their own domains, such as github.io), or the ICANN section
// alone (the registries).
// Thread safety: safe for concurrent use; the list is loaded once and only
// read afterwards.
#pragma once

#include <string_view>

namespace brisel::publicsuffix {

struct Suffix {
  std::string_view text;  // the longest public suffix of the host, a view into it
  bool icann = false;     // whether the rule that gave it is in the ICANN section
};

// The longest public suffix of host (lower case, no trailing dot) under
// either section. A top-level label the list does not know gives that label
// with icann false (the list's implicit "*" rule). An empty host gives an
// empty suffix. The view stays valid as long as host does.
Suffix Lookup(std::string_view host);

// The longest public suffix of host under the ICANN section alone: a private
// suffix gives way to the ICANN suffix beneath it ("x.github.io" gives "io").
// An unknown top-level label gives that label.
std::string_view Icann(std::string_view host);

// The registrable domain of host (its public suffix and one more label),
// under every rule or the ICANN section alone; empty when host is itself a
// public suffix or has none.
std::string_view Registrable(std::string_view host, bool icannOnly = false);

}  // namespace brisel::publicsuffix
