// The features the engine enforces beyond the DNS filter, as one ordered
// table. The start and every settings change walk the same rows in the
// same order: at start (no previous settings) every row applies; on a
// change only the rows whose settings differ. A row's failure is logged
// and the next row runs, except where the row says it fails the start.
// Thread safety: the table is constant; the rows run under the apply lock.
#pragma once

#include <span>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/config.h"

namespace brisel::engineloop {

class Host;
class Loops;

// What one walk of the table brings in force.
struct FeatureStep {
  const config::Config* prev;        // the settings before; null at start
  const config::Config& next;        // the settings as saved
  const config::Config& enforced;    // their enforced view, worked out once
  bool starting() const { return prev == nullptr; }
};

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

struct Feature {
  std::string_view name;
  // Whether going from prev to next needs the feature re-applied.
  bool (*changed)(const config::Config& prev, const config::Config& next);
  Status (*apply)(Loops& loops, Host& host, const Context& ctx, const FeatureStep& s);
  // The events (a mask of Event) that re-apply it besides an edit.
  unsigned follows = 0;
  // A failure at start ends the start instead of being logged.
  bool failsStart = false;
  std::string_view failed = "";         // what a failure logs
  std::string_view failedAtStart = "";  // the text at start, when not failed + "; DNS filtering continues"
};

// Every feature in the one order in which they are applied.
std::span<const Feature> Features();

}  // namespace brisel::engineloop
