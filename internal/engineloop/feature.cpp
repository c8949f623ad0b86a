#include "internal/engineloop/feature.h"

namespace brisel::engineloop {

std::string_view EventName(Event e) {
  switch (e) {
    case kHardMoment: return "hard moment";
    case kPause: return "pause";
    case kPlans: return "blocking plans";
    case kFocus: return "focus session";
    case kLimits: return "daily limits";
  }
  return "";
}

}  // namespace brisel::engineloop
