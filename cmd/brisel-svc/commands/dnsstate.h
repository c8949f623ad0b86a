// The commands around the machine's DNS configuration: -show-dns (every
// adapter's DNS servers, where they come from, and the state of the
// snapshot the engine writes before it takes DNS over) and -restore-dns
// (the recorded configuration put back, or, without a record, every
// adapter still pointing at this machine handed back). Each writes its
// report into *out, also when it fails, for the caller to print.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <string>
#include <vector>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/netcfg/adapters.h"

namespace brisel::svc {

// -show-dns. Errors: the listing's, the snapshot path's.
[[nodiscard]] Status runShowDNS(std::string* out);
// -restore-dns. Errors: "restoring system DNS requires administrator
// rights", the load errors, "nothing could be restored; see the failures
// above", "{} adapter(s) could not be restored; the snapshot is kept so
// this can be retried" (after every other adapter was restored).
[[nodiscard]] Status runRestoreDNS(const Context& ctx, const RunOpts& o, std::string* out);
// The hand-back without a snapshot. Errors: "an adapter still points at
// Brisel, and handing it back requires administrator rights", "some
// adapters could not be handed back; see the failures above".
[[nodiscard]] Status releaseStrandedDNS(const Context& ctx, const std::string& snapshotPath, std::string* out);

}  // namespace brisel::svc
