// The simulation's network state (internal to the platform package): the
// adapter records of "network/adapters.json" and their static DNS servers,
// which live in the Tcpip and Tcpip6 "NameServer" registry values, so that
// netsh, the registry and the adapter table always agree.
// Thread safety: safe for concurrent use, also across processes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/script.h"

namespace brisel::platform::sim {

// The adapters with their static servers read from the registry.
[[nodiscard]] Result<std::vector<script::AdapterSetup>> LoadAdapters();
// The adapter that netsh's name= names: its IPv4 (or, for v6, IPv6)
// interface index in decimal, or its friendly name. 2 when none matches.
[[nodiscard]] Result<script::AdapterSetup> FindAdapter(std::string_view name, bool v6);
// Replaces one family's static servers (the NameServer value, joined by
// commas; an empty list clears it). Errors carry a WinError (5 when this
// process may not change machine settings).
[[nodiscard]] Status SetStaticServers(const std::string& guid, bool v6, const std::vector<std::string>& servers);

// Counts a request of the machine ("DnsFlushResolverCache",
// "RefreshPolicyEx") and returns the scripted failure for it, if any.
[[nodiscard]] Status CountRequest(const std::string& op);
// How often a request was counted.
[[nodiscard]] Result<int> RequestCount(const std::string& op);

}  // namespace brisel::platform::sim
