// The sites and categories the filter knows, without a running engine: the
// blocklist group table with the credits the lists ask for (-list-groups)
// and the verdict for named domains (-check).
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <string>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brisel::svc {

void printGroups(std::string* out);
void printAttributions(std::string* out);
[[nodiscard]] Status runCheck(const Context& ctx, const RunOpts& o);

}  // namespace brisel::svc
