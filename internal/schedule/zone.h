// Local minute of the day and weekday of an instant, fast: a ZoneCache keeps
// the span of time around the last question in which the local zone's offset
// from UTC stays the same, so most questions need no call into the C library
// (whose local-time conversion takes a lock). The zone is the C library's
// (TZ); a cache filled before the zone changes is not told of the change.
// Thread safety: ZoneCache is safe for concurrent use (one atomic word).
#pragma once

#include <atomic>
#include <cstdint>

#include "internal/base/time.h"

namespace brisel::schedule {

struct LocalMinute {
  int minute = 0;   // minutes since local midnight, 0..1439
  int weekday = 0;  // 0 Sunday .. 6 Saturday
};

// The local minute and weekday of t, straight from the C library.
LocalMinute LocalAt(Time t);

class ZoneCache {
 public:
  ZoneCache() = default;
  ZoneCache(const ZoneCache& o) : packed_(o.packed_.load(std::memory_order_relaxed)) {}
  ZoneCache& operator=(const ZoneCache& o) {
    packed_.store(o.packed_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

  // The same answer as LocalAt; allocation-free and lock-free while t lies
  // in the cached span (up to two days either side of the last miss).
  LocalMinute At(Time t) const;

 private:
  LocalMinute Miss(Time t) const;
  // From (UTC minute, 32 bits) | length in minutes (20 bits) | offset in
  // minutes (12 bits, signed); 0 is empty.
  mutable std::atomic<uint64_t> packed_{0};
};

}  // namespace brisel::schedule
