// -pause D and -resume: both write filtering.pause_until in the settings
// file behind the password or partner gate; the running engine applies the
// pause and counts it in the pause log.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"

namespace brisel::svc {

// Pauses for d (resume false) or ends a pause (resume true). Errors: the
// gate's, "-pause needs a positive duration, for example -pause 15m", the
// pause limits' refusals, the save's.
[[nodiscard]] Status runPause(Duration d, bool resume, const RunOpts& o);

}  // namespace brisel::svc
