// A bounded multi-producer queue of fixed capacity that never waits: a push
// into a full queue fails at once. Slots carry sequence numbers (Dmitry
// Vyukov's bounded queue), so producers and the consumer only ever do
// atomic operations; no lock is taken on either side. Each slot holds one
// value for good: a push copies into it and a pop swaps it out, so values
// that own buffers (strings) hand them back and forth instead of
// allocating anew once the queue has gone round.
// Thread safety: TryPush is safe from any number of threads at once; TryPop
// too, though the store has a single consumer.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace brisel::store {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity)
      : cap_(capacity == 0 ? 1 : capacity), slots_(new Slot[cap_]) {
    for (size_t i = 0; i < cap_; i++) slots_[i].seq.store(i, std::memory_order_relaxed);
  }
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  size_t Capacity() const { return cap_; }

  // Fills a free slot in place (fill(T&) assigns into what the slot held
  // before) and returns true, or returns false at once when full.
  template <class Fill>
  bool TryPushWith(Fill&& fill) {
    size_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& s = slots_[pos % cap_];
      size_t seq = s.seq.load(std::memory_order_acquire);
      auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
      if (diff == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          fill(s.value);
          s.seq.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // the slot still holds a value from a lap ago: full
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
  }
  bool TryPush(const T& v) {
    return TryPushWith([&](T& slot) { slot = v; });
  }

  // Swaps the oldest value into out (which gets what out held into the
  // slot), or returns false when the queue is empty.
  bool TryPop(T& out) {
    size_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& s = slots_[pos % cap_];
      size_t seq = s.seq.load(std::memory_order_acquire);
      auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos + 1);
      if (diff == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          using std::swap;
          swap(out, s.value);
          s.seq.store(pos + cap_, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
  }

 private:
  struct Slot {
    std::atomic<size_t> seq;
    T value{};
  };
  const size_t cap_;
  std::unique_ptr<Slot[]> slots_;
  alignas(64) std::atomic<size_t> tail_{0};
  alignas(64) std::atomic<size_t> head_{0};
};

}  // namespace brisel::store
