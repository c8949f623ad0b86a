// An allocator for the domain set's big arrays: allocations of 4 MiB and
// more are aligned to 2 MiB and marked for transparent huge pages before
// they are first touched, so that the random accesses of look-ups over tens
// of megabytes miss the TLB far less often. Smaller ones use operator new.
// Thread safety: stateless; safe for concurrent use.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace brisel::domainset {

template <class T>
struct LargeAlloc {
  using value_type = T;
  static constexpr size_t kHugePage = size_t{2} << 20;
  // Below this the rounding to whole huge pages would waste too much.
  static constexpr size_t kThreshold = size_t{4} << 20;

  LargeAlloc() = default;
  template <class U>
  LargeAlloc(const LargeAlloc<U>&) {}  // NOLINT: rebinding is implicit

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kThreshold) return static_cast<T*>(::operator new(bytes));
    const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p == nullptr) throw std::bad_alloc();
    ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint; failure changes nothing
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kThreshold) {
      ::operator delete(p);
    } else {
      std::free(p);
    }
  }
  template <class U>
  bool operator==(const LargeAlloc<U>&) const {
    return true;
  }
};

}  // namespace brisel::domainset
