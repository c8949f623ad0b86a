// A clock tests set by hand, for code that decides by time.
// Thread safety: safe for concurrent use.
#pragma once

#include <mutex>

#include "internal/base/duration.h"
#include "internal/base/time.h"

namespace brisel::testsupport {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(Time t) : t_(t) {}
  Time Now() const override {
    std::lock_guard lock(mu_);
    return t_;
  }
  void Set(Time t) {
    std::lock_guard lock(mu_);
    t_ = t;
  }
  void Advance(Duration d) {
    std::lock_guard lock(mu_);
    t_ = t_ + d;
  }

 private:
  mutable std::mutex mu_;
  Time t_;
};

}  // namespace brisel::testsupport
