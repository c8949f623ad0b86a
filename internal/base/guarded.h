// Guarded<T>: data and its mutex in one object; lock() hands out access that
// holds the lock for as long as the handle lives.
// Thread safety: safe for concurrent use through lock().
#pragma once

#include <mutex>
#include <utility>

namespace brisel {

template <class T, class Mutex = std::mutex>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class Handle {
   public:
    Handle(T& v, Mutex& m) : lock_(m), v_(&v) {}
    T* operator->() { return v_; }
    T& operator*() { return *v_; }

   private:
    std::unique_lock<Mutex> lock_;
    T* v_;
  };

  Handle lock() { return Handle(value_, mu_); }

 private:
  Mutex mu_;
  T value_;
};

}  // namespace brisel
