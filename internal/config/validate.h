// Helpers of the settings validation (Config::Validate in config.h), exposed
// for the interface and for tests.
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/providers/providers.h"

namespace brisel::config {

// The transports a provider row offers, in the order "doh", "dot", "plain",
// joined by ", "; "none" when it offers none.
std::string transportList(const providers::Provider& p);

// One entry of browser_lock.allow: trimmed and lower-cased, it must be a
// bare executable name. Errors: "an exception needs an executable name",
// "{:?} is a path; an exception is a bare executable name, because a launch
// block matches a name wherever it lives", "{:?} does not look like an
// executable name" (quoting the entry as stored).
[[nodiscard]] Status checkBrowserException(std::string_view name);

// The block mode lower-cased when it is nxdomain, zeroip, nodata or refused
// in any case (no trimming). Error: "unknown block mode {:?}: want nxdomain,
// zeroip, nodata or refused". The same rule as the DNS filter's parser,
// kept here so the settings do not depend on the filter.
[[nodiscard]] Result<std::string> parseBlockMode(std::string_view text);

}  // namespace brisel::config
