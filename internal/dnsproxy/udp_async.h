// Plain DNS over UDP without a waiting thread, for upstreams asked through
// ExchangeAsync (a chain of fallback tiers, the parallel exchange): each
// exchange has a socket of its own (a fresh source port) watched by one
// shared thread, which finishes it at its reply or its deadline. A name no
// server answers costs a socket until the time-out, never a thread: the
// shared threads for exchanges that wait are few, and a handful of such
// names a second would otherwise hold every one of them.
// Thread safety: ExchangeUDPAsync is safe from any thread; done runs on the
// shared thread (or on the caller's, before it returns, when the exchange
// cannot start).
#pragma once

#include <functional>

#include "internal/dnsproxy/upstream.h"

namespace brisel::dnsproxy {

// Exchanges in flight at most; past it an exchange fails at once ("too many
// exchanges in flight"), so descriptors stay well under the usual limit.
inline constexpr int kMaxAsyncUDP = 768;

// Sends query to target and calls done once: with the first reply that
// matches the query (a truncated one too: the caller retries over TCP), or
// "i/o timeout" after target.timeout, or the socket's error.
void ExchangeUDPAsync(const DatagramTarget& target, Packet query, std::function<void(Result<Packet>)> done);

}  // namespace brisel::dnsproxy
