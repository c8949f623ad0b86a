// A bounded multi-producer queue of fixed capacity that never waits: a push
// into a full queue fails at once. Slots carry sequence numbers (Dmitry
// Vyukov's bounded queue), so producers and the consumer only ever do
// atomic operations; no lock is taken on either side.
// Thread safety: TryPush is safe from any number of threads at once; TryPop
// too, though the store has a single consumer.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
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

  // Moves v in and returns true, or returns false at once when full.
  bool TryPush(T&& v) {
    size_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& s = slots_[pos % cap_];
      size_t seq = s.seq.load(std::memory_order_acquire);
      auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
      if (diff == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          s.value.emplace(std::move(v));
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

  // Takes the oldest value, or nothing when the queue is empty.
  std::optional<T> TryPop() {
    size_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& s = slots_[pos % cap_];
      size_t seq = s.seq.load(std::memory_order_acquire);
      auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos + 1);
      if (diff == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          std::optional<T> out(std::move(*s.value));
          s.value.reset();
          s.seq.store(pos + cap_, std::memory_order_release);
          return out;
        }
      } else if (diff < 0) {
        return std::nullopt;
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
  }

 private:
  struct Slot {
    std::atomic<size_t> seq;
    std::optional<T> value;
  };
  const size_t cap_;
  std::unique_ptr<Slot[]> slots_;
  alignas(64) std::atomic<size_t> tail_{0};
  alignas(64) std::atomic<size_t> head_{0};
};

}  // namespace brisel::store
