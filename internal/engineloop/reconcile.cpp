// The one reconcile step: at start, on every settings change, on every
// event of the clock and at the stop, the feature table the engine gave is
// walked in its one order with the one view the step published. At start
// every feature applies; on a change the features whose settings differ;
// on an event the features that follow it; at the stop every feature lets
// go.
#include "internal/base/log.h"
#include "internal/config/enforced.h"
#include "internal/engineloop/loops.h"

namespace brisel::engineloop {

config::Config Loops::publishView(const config::Config& saved) {
  config::Config enforced = config::Enforced(saved, Now());
  state_.SetEnforced(enforced);
  return enforced;
}

const std::vector<Feature*>& Loops::features() {
  if (!featuresAsked_) {
    features_ = host_.Features(*this);
    featuresAsked_ = true;
  }
  return features_;
}

Status Loops::startFeatures(const Context& ctx, const config::Config& saved) {
  std::lock_guard lk(applyMu_);
  const config::Config enforced = publishView(saved);
  return reconcile(ctx, FeatureStep{FeatureStep::kStart, nullptr, saved, enforced});
}

Status Loops::stopFeatures(const Context& ctx) {
  std::lock_guard lk(applyMu_);
  const config::Config saved = state_.Settings();
  const config::Config enforced = state_.Enforced();
  return reconcile(ctx, FeatureStep{FeatureStep::kStop, nullptr, saved, enforced});
}

namespace {

// Whether the step brings f in line.
bool concerns(const Feature& f, const FeatureStep& s) {
  switch (s.kind) {
    case FeatureStep::kStart: return true;
    case FeatureStep::kChange: return f.Changed(*s.prev, s.next);
    case FeatureStep::kEvent: return (f.Follows() & s.event) != 0;
    case FeatureStep::kStop: return true;
  }
  return false;
}

void logFailure(const Feature& f, const FeatureStep& s, const Error& err) {
  const FeatureFailure how = f.Failure();
  const std::string failed(how.failed.empty() ? f.Name() : how.failed);
  switch (s.kind) {
    case FeatureStep::kStart:
      if (!how.failedAtStart.empty()) {
        log::Error(how.failedAtStart, {{"err", err}});
      } else {
        log::Error(failed + "; DNS filtering continues", {{"err", err}});
      }
      return;
    case FeatureStep::kEvent: log::Error(failed, {{"err", err}, {"after", EventName(s.event)}}); return;
    default: log::Error(failed, {{"err", err}});
  }
}

}  // namespace

// At start only a feature that fails the start ends the walk; at the stop
// every feature's error is joined into the stop's; otherwise failures are
// logged and the next feature runs.
Status Loops::reconcile(const Context& ctx, const FeatureStep& s) {
  std::vector<Error> stopErrs;
  for (Feature* f : features()) {
    if (!concerns(*f, s)) continue;
    if (s.kind == FeatureStep::kStop) {
      if (Status st = f->Stop(ctx, s); !st) stopErrs.push_back(st.error());
      continue;
    }
    Status st = f->Apply(ctx, s);
    if (st) continue;
    if (s.starting() && f->Failure().failsStart) return st;
    logFailure(*f, s, st.error());
  }
  return JoinStatus(std::move(stopErrs));
}

void Loops::post(const Context& ctx, Event e, Parts rules) {
  std::lock_guard lk(applyMu_);
  const config::Config saved = state_.Settings();
  onEvent(ctx, e, rules, saved, config::Enforced(saved, Now()));
}

// A watch that worked out the view to see that its event happened hands
// that view on, so the step publishes it rather than working it out again.
void Loops::onEvent(const Context& ctx, Event e, Parts rules, const config::Config& saved,
                    const config::Config& enforced) {
  state_.SetEnforced(enforced);
  publishPolicy(saved, enforced);
  loadRules(ctx, enforced, rules);
  (void)reconcile(ctx, FeatureStep{FeatureStep::kEvent, &saved, saved, enforced, e});
}

}  // namespace brisel::engineloop
