// Uninstall protection as a feature: the service's stop lock brought in
// line with the published view's protection.lock_service, at start, on a
// change of it and when a hard moment starts or ends; only as a service.
// Failures are logged, never returned: the rest of the engine goes on.
// Thread safety: Apply runs under the apply lock; the object keeps no state.
#pragma once

#include "internal/engineloop/feature.h"

namespace brisel::svc {

class ServiceLockFeature final : public engineloop::Feature {
 public:
  std::string_view Name() const override { return "uninstall protection"; }
  bool Changed(const config::Config& p, const config::Config& n) const override {
    return p.Protection.LockService != n.Protection.LockService;
  }
  unsigned Follows() const override { return engineloop::kHardMoment; }
  [[nodiscard]] Status Apply(const Context& ctx, const engineloop::FeatureStep& s) override;
};

}  // namespace brisel::svc
