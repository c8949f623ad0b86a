// The hard moment watch and the hard-moment event it posts, which brings
// the filter and the uninstall protection in line.
#include "internal/engineloop/hardmoment_watch.h"

#include "internal/base/log.h"
#include "internal/config/hardmoment.h"
#include "internal/config/schedules.h"
#include "internal/config/enforced.h"
#include "internal/engineloop/loops.h"

namespace brisel::engineloop {

void HardMomentWatch::check(const Context& ctx, bool* state) {
  const bool on = config::HardMomentOn(state_.Settings().Protection, clock_.Now());
  if (on == *state) return;
  *state = on;
  post_(ctx, on);
}

void HardMomentWatch::Run(const Context& ctx, bool on_at_start) {
  kick_.Open();
  bool state = on_at_start;
  check(ctx, &state);
  while (!ctx.Done()) {
    kick_.Wait(ctx, every_);
    if (ctx.Done()) break;
    check(ctx, &state);
  }
  kick_.Close();
}

void Loops::applyHardMoment(const Context& ctx, bool on) {
  std::lock_guard apply(applyMu_);
  // The enforced view drops allows and changes the groups.
  const config::Config current = state_.Settings();
  onEvent(ctx, kHardMoment, Parts{.Lists = true, .UserRules = true}, current, config::Enforced(current, Now()));
  if (on) {
    log::Warn("hard moment: everything risky blocked and loosening held back",
              {{"until", current.Protection.HardMomentUntil.RFC3339Seconds()}});
  } else {
    log::Info("the hard moment is over; protection is back to its settings");
  }
}

}  // namespace brisel::engineloop
