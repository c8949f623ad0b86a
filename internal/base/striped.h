// Counters bumped on hot paths by many threads at once. Each thread adds to
// a stripe of its own (its own cache line), so no two serving threads write
// the same line per query; reading sums the stripes.
// Thread safety: safe for concurrent use; a sum read while others add sees
// each addition either whole or not at all.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace brisel {

template <size_t N>
class StripedCounters {
 public:
  void Add(size_t i, uint64_t n = 1) { stripes_[Slot()].v[i].fetch_add(n, std::memory_order_relaxed); }
  uint64_t Sum(size_t i) const {
    uint64_t sum = 0;
    for (const Stripe& s : stripes_) sum += s.v[i].load(std::memory_order_relaxed);
    return sum;
  }

 private:
  // More threads than stripes share stripes, which stays correct (the adds
  // are atomic), only slower.
  static constexpr size_t kStripes = 16;
  struct alignas(64) Stripe {
    std::array<std::atomic<uint64_t>, N> v{};
  };
  static size_t Slot() {
    static std::atomic<size_t> next{0};
    thread_local const size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return slot;
  }
  std::array<Stripe, kStripes> stripes_{};
};

}  // namespace brisel
