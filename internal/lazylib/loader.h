// Opening a shared library on first use: the handle of a library by its
// file name (its soname), opened once per process with its symbols kept to
// itself, and the address of one of its functions. A library that cannot be
// opened is said once in the log; every later look-up then gives null and
// the forwarders built on it return their library's own failure values.
// Thread safety: safe for concurrent use; a library is opened once however
// many threads ask first.
#pragma once

#include <string_view>

namespace brisel::lazylib {

// One library opened on demand. Instances are constants with static
// storage (one per library), so the handle is opened once per process.
class Library {
 public:
  explicit constexpr Library(const char* soname) : soname_(soname) {}
  // The handle, opening the library on the first call; null when it
  // cannot be opened.
  void* Handle() const;
  // Whether the library is open in this process already (by this loader or
  // by anyone else), without opening it.
  bool Loaded() const;
  // The address of the named function, or null.
  void* Find(const char* name) const;
  const char* Soname() const { return soname_; }

 private:
  const char* soname_;
};

// Casts a looked-up address to the type of the function it stands for.
template <class F>
F* As(void* p) {
  return reinterpret_cast<F*>(p);
}

}  // namespace brisel::lazylib
