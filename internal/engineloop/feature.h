// One interface for every feature the engine enforces beyond the DNS
// filter's rules: what it follows in the settings and on the clock, how it
// is applied from the one view a step published, and how it lets go at the
// engine's stop. The engine hands the loops its features as one ordered
// table (Host::Features); the start, every change, every event of the clock
// and the stop walk that table in its order (Loops::reconcile). A new
// feature is one class implementing Feature and one row of that table.
// Thread safety: Apply and Stop are called under the apply lock, one at a
// time; Name, Changed, Follows and Failure are const and safe concurrently.
#pragma once

#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/config.h"

namespace brisel::engineloop {

// The events of the clock that the watches post: each changes the
// enforced view without a settings edit.
enum Event : unsigned {
  kHardMoment = 1u << 0,  // a hard moment started or ended
  kPause = 1u << 1,       // the enforced pause state flipped
  kPlans = 1u << 2,       // the programs the blocking plans block changed
  kFocus = 1u << 3,       // a focus session started, stopped or ran out
  kLimits = 1u << 4,      // a daily time limit was used up or renewed
};

// The event's name in the log.
std::string_view EventName(Event e);

// What one walk of the table brings in force: the same for every feature.
struct FeatureStep {
  enum Kind { kStart, kChange, kEvent, kStop };
  Kind kind;
  const config::Config* prev;      // the settings before; null at start and stop
  const config::Config& next;      // the settings as saved
  const config::Config& enforced;  // their enforced view, worked out once and published
  Event event = Event(0);          // the event, for kEvent
  bool starting() const { return kind == kStart; }
};

// How a feature's failure is logged and whether it ends the start.
struct FeatureFailure {
  bool failsStart = false;               // a failure at start ends the start instead of being logged
  std::string_view failed = "";          // what a failure logs; the feature's name when empty
  std::string_view failedAtStart = "";   // the text at start, when not failed + "; DNS filtering continues"
};

class Feature {
 public:
  virtual ~Feature() = default;
  // The feature's name in the log.
  virtual std::string_view Name() const = 0;
  // Whether going from prev to next needs the feature re-applied.
  virtual bool Changed(const config::Config& prev, const config::Config& next) const = 0;
  // The events (a mask of Event) that re-apply it besides an edit.
  virtual unsigned Follows() const { return 0; }
  virtual FeatureFailure Failure() const { return {}; }
  // Brings the feature in line with the step's view.
  [[nodiscard]] virtual Status Apply(const Context& ctx, const FeatureStep& s) = 0;
  // At the engine's stop, in the table's order: hands back what the feature
  // holds that must not outlive the engine. Errors are the stop's.
  [[nodiscard]] virtual Status Stop(const Context&, const FeatureStep&) { return Ok(); }
};

}  // namespace brisel::engineloop
