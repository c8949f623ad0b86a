// The commands around the browsers' encrypted-DNS policy: -show-doh (what
// each browser's DoH policy key holds, and the record of earlier values),
// -doh-lockdown (DoH switched off by policy in every known browser, the
// earlier values recorded) and -restore-doh (the recorded values put back,
// or, without a record, this system's exact values swept away). Each
// writes its report into *out, also when it fails, for the caller to print.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <string>

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"

namespace brisel::svc {

// -show-doh, read-only. Error: the snapshot path's.
[[nodiscard]] Status runShowDoH(const RunOpts& o, std::string* out);
// -doh-lockdown. Errors: "writing browser policy requires administrator
// rights", "a policy snapshot already exists at {}; run -restore-doh
// first", the load error, the apply error (after the written values were
// rolled back), "applying policy failed (<cause>) and rollback failed:
// <cause>", "saving policy snapshot: <cause>".
[[nodiscard]] Status runDoHLockdown(const RunOpts& o, std::string* out);
// -restore-doh. Errors: the load error, "restoring browser policy requires
// administrator rights", the restore's (the snapshot is kept), the removal's,
// and the sweep's when there is no snapshot.
[[nodiscard]] Status runRestoreDoH(const RunOpts& o, std::string* out);
// The clean-up without a snapshot at snapshotPath. Errors: "removing
// browser policy requires administrator rights", the sweep's.
[[nodiscard]] Status sweepDoHPolicy(const std::string& snapshotPath, std::string* out);

}  // namespace brisel::svc
