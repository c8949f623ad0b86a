// The statistics report of the engine's database (-stats): totals, the top
// blocked and allowed names and the busiest lists over a window.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <string>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brisel::svc {

// The report goes into *out, printed whatever the outcome; a database that
// cannot be opened or read is the error.
[[nodiscard]] Status runStats(const Context& ctx, const RunOpts& o, std::string* out);

}  // namespace brisel::svc
