// The sites allowed for a while as the loop last brought them in force, and
// the collector of the sites blocked alongside them (alongside.h), which
// the DNS handler records into.
// Thread safety: safe for concurrent use; mu_ guards only the sites.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/engineloop/alongside.h"

namespace brisel::engineloop {

class TimedAllows {
 public:
  // The collector; give it to the DNS handler (through a TeeRecorder after
  // the statistics store).
  std::shared_ptr<AlsoBlocked> also() const { return also_; }
  // Records the sites allowed now; true when they differ from the last.
  bool Changed(const std::vector<std::string>& sites) {
    std::lock_guard lk(mu_);
    if (sites == sites_) return false;
    sites_ = sites;
    return true;
  }

 private:
  std::shared_ptr<AlsoBlocked> also_ = std::make_shared<AlsoBlocked>();
  std::mutex mu_;
  std::vector<std::string> sites_;  // under mu_
};

}  // namespace brisel::engineloop
