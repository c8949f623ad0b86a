// Uninstall protection: the service's stop lock brought in line with the
// enforced view's protection.lock_service.
#include "cmd/brisel-svc/engine/servicelock_feature.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/log.h"
#include "internal/winsvc/protect.h"

namespace brisel::svc {

Status ServiceLockFeature::Apply(const Context&, const engineloop::FeatureStep& s) {
  const config::Config& e = s.enforced;
  if (!runningAsService()) return Ok();
  auto locked = winsvc::IsStopLocked();
  if (!locked) {
    log::Warn("could not read the service's permissions", {{"err", locked.error()}});
    return Ok();
  }
  if (e.Protection.LockService) {
    if (Status st = winsvc::LockStop(); !st) {
      log::Error("could not turn uninstall protection on", {{"err", st.error()}});
    } else if (!*locked) {
      log::Info("uninstall protection on; stopping, deleting and reconfiguring the service is denied to "
                "administrators and interactive users");
    }
    return Ok();
  }
  if (!*locked) return Ok();
  if (Status st = winsvc::UnlockStop(); !st) {
    log::Error("could not turn uninstall protection off", {{"err", st.error()}, {"escape_hatch", "brisel-svc -unlock-service"}});
    return Ok();
  }
  log::Info("uninstall protection off");
  return Ok();
}

}  // namespace brisel::svc
