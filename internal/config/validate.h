// Helpers of the settings validation (Config::Validate in config.h), exposed
// for the interface and for tests, and the one machine fact validation needs.
// Thread safety: pure functions; the port source is an atomic pointer, safe
// to set and read from any thread.
#pragma once

#include <cstdint>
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

// Where validation learns the port the machine's DNS client asks
// (system_dns.apply needs the listener there). The settings model reads no
// machine itself: the settings file's package (internal/configfile) points
// this at the platform's answer in every program that reads or writes
// settings. Unset, the port is 53, the one Windows always asks.
using DnsClientPortSource = uint16_t (*)();
void SetDnsClientPortSource(DnsClientPortSource source);
uint16_t DnsClientPort();

}  // namespace brisel::config
