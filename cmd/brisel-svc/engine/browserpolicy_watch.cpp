#include "cmd/brisel-svc/engine/browserpolicy_watch.h"

#include "internal/base/log.h"

namespace brisel::svc {

void BrowserPolicyWatch::Pass() {
  // Under the apply lock, so a pass never runs between the steps of a
  // settings change and always works from the settings that change left.
  std::lock_guard lk(apply_);
  ext_.Reassert();
  if (Status st = policy_.Reassert(); !st) {
    log::Debug("re-asserting browser policy", {{"err", st.error()}});
  }
}

void BrowserPolicyWatch::Run(const Context& ctx) {
  while (ctx.Wait(settings_().Extensions.Every())) Pass();
}

}  // namespace brisel::svc
