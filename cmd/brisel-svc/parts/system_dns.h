// Whether this machine's DNS points at Brisel, as its adapters tell: the
// engine's egress lockdown and the -egress and -show-dns commands ask.
// Thread safety: keeps no state; safe for concurrent use.
#pragma once

#include <vector>

#include "internal/netcfg/adapters.h"

namespace brisel::svc {

// Whether an adapter that is up and not loopback has a loopback address
// among its effective DNS servers.
bool pointedAtLoopback(const std::vector<netcfg::Adapter>& adapters);
// Whether this machine's DNS points at Brisel now, as far as its adapters
// tell; an unreadable adapter table counts as no.
bool dnsPointsHere();

}  // namespace brisel::svc
