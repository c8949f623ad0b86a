// Test helpers shared by the resolver's tests: a clock the test moves by
// hand and a recorder of the tiers the fallback chain reports.
// Thread safety: FakeClock's time and Recorder's list may be read and
// written from any thread; the test alone moves the clock.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/time.h"
#include "internal/resolver/fallback.h"

namespace brisel::resolver::testing {

// A clock the test moves by hand, from a fixed moment.
struct FakeClock {
  std::atomic<int64_t> ns{Time::UTC(2026, 11, 2, 9).UnixNano()};
  Time base = Time::UTC(2026, 11, 2, 9);
  void Set(Duration since) { ns = base.Add(since).UnixNano(); }
  void Advance(Duration d) { ns += d.Nanoseconds(); }
  NowFunc Func() {
    return [this] {
      int64_t v = ns.load();
      return Time::Unix(v / 1000000000, v % 1000000000);
    };
  }
};

// Keeps every tier the chain reports, in order.
struct Recorder {
  std::mutex mu;
  std::vector<Tier> told;
  FallbackFunc Func() {
    return [this](const Tier& t) {
      std::lock_guard lock(mu);
      told.push_back(t);
    };
  }
  std::vector<Tier> Get() {
    std::lock_guard lock(mu);
    return told;
  }
};

}  // namespace brisel::resolver::testing
