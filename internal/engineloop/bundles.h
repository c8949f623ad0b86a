// The blocklist bundles the filter loads, and the bundle each list last
// loaded with: a list that cannot be had now (offline, a full disk, a file
// gone) keeps the rules it loaded with before, so a failed load never turns
// protection off.
// Thread safety: safe for concurrent use; mu_ guards only the last bundles
// and is never held across the load.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/filter/loader.h"

namespace brisel::engineloop {

// Assembles the bundles of an enforced view.
using BundleLoader = std::function<Result<filter::Loaded>(const Context&, const config::Config&)>;

class ListBundles {
 public:
  explicit ListBundles(BundleLoader load) : load_(std::move(load)) {}
  ListBundles(const ListBundles&) = delete;
  ListBundles& operator=(const ListBundles&) = delete;

  // The bundles of the enforced view; a list that fails now but loaded
  // before keeps the bundle it had. The failure stays in the result, so it
  // is still reported.
  [[nodiscard]] Result<filter::Loaded> Load(const Context& ctx, const config::Config& enforced);

 private:
  void keepPrevious(filter::Loaded& loaded);

  BundleLoader load_;
  std::mutex mu_;
  // The bundle each list number last loaded with.
  std::map<int64_t, filter::Bundle> last_;  // under mu_
};

}  // namespace brisel::engineloop
