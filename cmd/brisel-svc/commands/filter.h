// The commands that assemble the DNS filter without running it: -check
// prints the verdict for named domains, -measure what loading the lists
// costs. Both build the rules the way the running engine does.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <string>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brisel::svc {

[[nodiscard]] Status runCheck(const Context& ctx, const RunOpts& o);
[[nodiscard]] Status runMeasure(const Context& ctx, const RunOpts& o);

// "%.1f MiB" of a byte count.
std::string mib(double bytes);

}  // namespace brisel::svc
