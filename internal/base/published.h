// An immutable value published whole for readers on hot paths: writers swap
// a new snapshot in, readers see one consistent snapshot per read. Loading
// std::atomic<std::shared_ptr> for every read would make every reading
// thread write to one cache line (libstdc++ 12 takes a lock bit and touches
// the reference count), so each thread keeps the snapshot it last read and
// renews it only when the generation counter has moved.
// Thread safety: safe for concurrent use. Current() hands out a reference
// that stays valid until the same thread calls Current() of any Published
// of the same T again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace brisel {

namespace published_detail {
// Generations of every Published come from one counter, so a thread's
// cached snapshot can never be mistaken for another object's.
inline std::atomic<uint64_t> gGeneration{0};
}  // namespace published_detail

template <class T>
class Published {
 public:
  explicit Published(std::shared_ptr<const T> initial = std::make_shared<const T>()) {
    Store(std::move(initial));
  }
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  // Publishes s (never null); the next read of any thread sees it.
  void Store(std::shared_ptr<const T> s) {
    state_.store(std::move(s), std::memory_order_release);
    generation_.store(published_detail::gGeneration.fetch_add(1, std::memory_order_relaxed) + 1,
                      std::memory_order_release);
  }

  // The snapshot in force, shared: for writers and for keeping it longer.
  std::shared_ptr<const T> Load() const { return state_.load(std::memory_order_acquire); }

  // The snapshot in force, for readers: the calling thread's cached copy.
  const T& Current() const {
    const uint64_t g = generation_.load(std::memory_order_acquire);
    Cache& c = cache();
    if (c.owner != this || c.generation != g || !c.snapshot) {
      // Loaded after the generation, so it is at least as new as g says.
      c.snapshot = state_.load(std::memory_order_acquire);
      c.owner = this;
      c.generation = g;
    }
    return *c.snapshot;
  }

 private:
  struct Cache {
    const Published* owner = nullptr;
    uint64_t generation = 0;
    std::shared_ptr<const T> snapshot;
  };
  static Cache& cache() {
    // An idle thread keeps its last snapshot alive until its next read or
    // its end.
    static thread_local Cache c;
    return c;
  }

  std::atomic<std::shared_ptr<const T>> state_;
  std::atomic<uint64_t> generation_{0};
};

}  // namespace brisel
