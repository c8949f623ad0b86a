// The screens' top lists as they are read: the n best of what is offered
// under an order (Best), a walk stepped until it has its list (Finish), and
// two walks to the same list stepped in turn until either has it (Race).
// Private to the store.
// Thread safety: plain values, one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace brisel::store {

// The n best values offered, where ahead(a, b) says a comes before b.
template <typename T, typename Ahead>
class Best {
 public:
  explicit Best(size_t n) : n_(n) {}

  bool Full() const { return heap_.size() == n_; }
  // The last in line; only when there is one.
  const T& Last() const { return heap_.front(); }

  void Offer(T v) {
    if (n_ == 0 || (Full() && !Ahead{}(v, heap_.front()))) return;
    if (Full()) {
      std::pop_heap(heap_.begin(), heap_.end(), Ahead{});
      heap_.pop_back();
    }
    heap_.push_back(std::move(v));
    std::push_heap(heap_.begin(), heap_.end(), Ahead{});
  }

  // The values in order, the best first.
  std::vector<T> Sorted() {
    std::sort_heap(heap_.begin(), heap_.end(), Ahead{});
    return std::move(heap_);
  }

 private:
  size_t n_;
  std::vector<T> heap_;  // the last in line at the front
};

// Steps a walk until it has the list (its Step gives true then).
template <typename Walk>
Status Finish(Walk& w) {
  for (;;) {
    auto done = w.Step();
    if (!done) return Fail(done.error());
    if (*done) return Ok();
  }
}

// Steps a and b in turn (each Step gives true once its walk has the whole
// answer) until one has it; *first says whether that was a. Two ways to
// one list, each cheap where the other is dear and their steps of about
// one cost, cost about twice the cheaper of them whatever the data. A
// failed step ends the race.
template <typename A, typename B>
Status Race(A& a, B& b, bool* first) {
  for (;;) {
    auto da = a.Step();
    if (!da) return Fail(da.error());
    if (*da) return *first = true, Ok();
    auto db = b.Step();
    if (!db) return Fail(db.error());
    if (*db) return *first = false, Ok();
  }
}

}  // namespace brisel::store
