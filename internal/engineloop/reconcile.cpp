// The one reconcile step: at start, on every settings change and on every
// event of the clock, the enforced view is worked out once and published,
// then the feature table is walked in its one order. At start every row
// applies; on a change the rows whose settings differ; on an event the
// rows that follow it.
#include "internal/base/log.h"
#include "internal/config/enforced.h"
#include "internal/engineloop/features.h"
#include "internal/engineloop/loops.h"

namespace brisel::engineloop {

config::Config Loops::publishView(const config::Config& saved) {
  config::Config enforced = config::Enforced(saved, now());
  state_.SetEnforced(enforced);
  return enforced;
}

Status Loops::startFeatures(const Context& ctx, const config::Config& saved) {
  std::lock_guard lk(applyMu_);
  return applyFeatures(ctx, nullptr, saved, publishView(saved));
}

// The rows of the feature table that differ (all of them at start), in the
// table's order.
Status Loops::applyFeatures(const Context& ctx, const config::Config* prev, const config::Config& next,
                            const config::Config& enforced) {
  const FeatureStep step{prev, next, enforced};
  for (const Feature& f : Features()) {
    if (prev && !f.changed(*prev, next)) continue;
    Status st = f.apply(*this, host_, ctx, step);
    if (st) continue;
    if (!prev && f.failsStart) return st;
    if (prev || !f.failedAtStart.empty()) {
      log::Error(prev ? f.failed : f.failedAtStart, {{"err", st.error()}});
    } else {
      log::Error(std::string(f.failed) + "; DNS filtering continues", {{"err", st.error()}});
    }
  }
  return Ok();
}

void Loops::post(const Context& ctx, Event e, Parts rules) {
  std::lock_guard lk(applyMu_);
  reconcile(ctx, e, rules);
}

void Loops::reconcile(const Context& ctx, Event e, Parts rules) {
  const config::Config saved = state_.Settings();
  const config::Config enforced = publishView(saved);
  publishPolicy(saved, enforced);
  loadRules(ctx, enforced, rules);
  const FeatureStep step{&saved, saved, enforced};
  for (const Feature& f : Features()) {
    if (!(f.follows & e)) continue;
    if (Status st = f.apply(*this, host_, ctx, step); !st) {
      log::Error(f.failed, {{"err", st.error()}, {"after", EventName(e)}});
    }
  }
}

}  // namespace brisel::engineloop
