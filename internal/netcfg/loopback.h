// Whether the machine's adapters ask the engine: read-only questions the
// interface asks of the adapter table (its dashboard, health checks and DNS
// watcher), without asking the engine.
// Thread safety: plain reads of the adapter table; safe for concurrent use.
#pragma once

#include <utility>

#include "internal/base/error.h"

namespace brisel::netcfg {

// True as soon as one adapter that is up and not a loopback adapter has a
// loopback address among its effective IPv4 or IPv6 servers. Errors: List's,
// unchanged.
[[nodiscard]] Result<bool> PointedAtLoopback();

// Over the adapters that are up and not loopback adapters: IPv4 is covered
// when at least one has effective IPv4 servers and every one that has lists
// a loopback address among them; IPv6 when none has effective IPv6 servers
// or every one that has lists a loopback address. Errors: List's, unchanged.
struct Coverage {
  bool V4 = false;
  bool V6 = false;
};
[[nodiscard]] Result<Coverage> LoopbackCoverage();

}  // namespace brisel::netcfg
