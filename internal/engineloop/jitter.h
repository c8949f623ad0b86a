// Spreading a periodic wake-up so that many machines do not ask the same
// servers at the same moment.
// Thread safety: jitter draws from a per-thread generator; safe for
// concurrent use.
#pragma once

#include "internal/base/duration.h"

namespace brisel::engineloop {

// A period between 75 % and 125 % of d: d + whole(u * 2 * (d / 4)) -
// whole(d / 4) for u drawn uniformly from [0, 1), whole() dropping the
// fraction towards zero. A period of zero or less comes back unchanged.
Duration jitter(Duration d);
// The same with u given (tests and callers with their own source).
Duration jitterWith(Duration d, double u);

}  // namespace brisel::engineloop
