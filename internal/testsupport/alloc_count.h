// Counting the heap allocations a piece of code makes on the calling thread,
// for tests that hold a path to allocating nothing. Including this header
// replaces the program's global operator new and delete, so it goes into
// exactly one source file of a test program.
// Thread safety: each thread counts only its own allocations.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace brisel::testsupport::alloc_count_detail {
inline thread_local bool counting = false;
inline thread_local size_t allocs = 0;
}  // namespace brisel::testsupport::alloc_count_detail

// Kept out of line: inlined into callers, the compiler would take the
// malloc inside for a mismatch with delete.
[[gnu::noinline]] void* operator new(size_t n) {
  if (brisel::testsupport::alloc_count_detail::counting) ++brisel::testsupport::alloc_count_detail::allocs;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The non-throwing forms too, so every allocation and its release go the
// same way (the sanitizers' own would otherwise pair with ours).
[[gnu::noinline]] void* operator new(size_t n, const std::nothrow_t&) noexcept {
  if (brisel::testsupport::alloc_count_detail::counting) ++brisel::testsupport::alloc_count_detail::allocs;
  return std::malloc(n ? n : 1);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace brisel::testsupport {

// The allocations fn makes on this thread.
template <class F>
size_t AllocationsOf(F&& fn) {
  alloc_count_detail::allocs = 0;
  alloc_count_detail::counting = true;
  fn();
  alloc_count_detail::counting = false;
  return alloc_count_detail::allocs;
}

}  // namespace brisel::testsupport
