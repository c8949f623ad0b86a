// Uninstall protection: the service's stop lock brought in line with the
// enforced view's protection.lock_service.
#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/log.h"
#include "internal/winsvc/protect.h"

namespace brisel::svc {

void Engine::ApplyServiceLock(const config::Config& e) {
  if (!runningAsService()) return;
  auto locked = winsvc::IsStopLocked();
  if (!locked) {
    log::Warn("could not read the service's permissions", {{"err", locked.error()}});
    return;
  }
  if (e.Protection.LockService) {
    if (Status st = winsvc::LockStop(); !st) {
      log::Error("could not turn uninstall protection on", {{"err", st.error()}});
    } else if (!*locked) {
      log::Info("uninstall protection on; stopping, deleting and reconfiguring the service is denied to "
                "administrators and interactive users");
    }
    return;
  }
  if (!*locked) return;
  if (Status st = winsvc::UnlockStop(); !st) {
    log::Error("could not turn uninstall protection off", {{"err", st.error()}, {"escape_hatch", "brisel-svc -unlock-service"}});
    return;
  }
  log::Info("uninstall protection off");
}

}  // namespace brisel::svc
