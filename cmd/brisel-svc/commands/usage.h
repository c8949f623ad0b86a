// The statistics report of the engine's database (-stats): totals, the top
// blocked and allowed names and the busiest lists over a window.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brisel::svc {

[[nodiscard]] Status runStats(const Context& ctx, const RunOpts& o);

}  // namespace brisel::svc
