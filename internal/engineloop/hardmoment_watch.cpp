// The hard moment watch: a hard moment starts and ends by the clock, not by
// a settings edit, so a small watch notices both and posts the event that
// brings the filter and the uninstall protection in line.
#include "internal/base/log.h"
#include "internal/config/hardmoment.h"
#include "internal/config/schedules.h"
#include "internal/config/enforced.h"
#include "internal/engineloop/loops.h"

namespace brisel::engineloop {

void Loops::kickHardMoment() { hardKick_.Fire(); }

void Loops::hardMomentCheck(const Context& ctx, bool* state) {
  const bool on = config::HardMomentOn(state_.Settings().Protection, now());
  if (on == *state) return;
  *state = on;
  applyHardMoment(ctx, on);
}

void Loops::watchHardMoment(const Context& ctx, bool on_at_start) {
  hardKick_.Open();
  bool state = on_at_start;
  hardMomentCheck(ctx, &state);
  while (!ctx.Done()) {
    hardKick_.Wait(ctx, opts_.HardMomentEvery);
    if (ctx.Done()) break;
    hardMomentCheck(ctx, &state);
  }
  hardKick_.Close();
}

void Loops::applyHardMoment(const Context& ctx, bool on) {
  std::lock_guard apply(applyMu_);
  // The enforced view drops allows and changes the groups.
  onEvent(ctx, kHardMoment, Parts{.Lists = true, .UserRules = true});
  const config::Config current = state_.Settings();
  if (on) {
    log::Warn("hard moment: everything risky blocked and loosening held back",
              {{"until", current.Protection.HardMomentUntil.RFC3339Seconds()}});
  } else {
    log::Info("the hard moment is over; protection is back to its settings");
  }
}

}  // namespace brisel::engineloop
