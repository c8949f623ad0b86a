// What the engine is assembled from, worked out from the settings and the
// options: the upstream to forward to, the statistics database and where
// it lives, and where the lists cache is. The filter itself is built by
// the engine's loops (engineloop's road), so a start, a settings change
// and the -check command build it the same way.
// Thread safety: the functions keep no state; each call builds its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/engineloop/assembly.h"
#include "internal/providers/providers.h"

namespace brisel::store {
class Store;
}

namespace brisel::svc {

// The upstream worked out from the settings.
struct UpstreamChoice {
  providers::Provider Provider;
  providers::Transport Transport;
  std::vector<std::string> Bootstrap;
};
// upstream.custom set: provider "custom"/"Custom" with the address as its
// note, no transport, upstream.bootstrap. Otherwise the provider by id
// ("<cause> (use -list to see options)") and the parsed transport.
[[nodiscard]] Result<UpstreamChoice> upstreamFromConfig(const config::Config& c);

// Where the lists come from for these options.
[[nodiscard]] Result<engineloop::ListsOptions> listsOptions(const RunOpts& o);
// Opens the statistics database with the settings' retention, row cap and
// query-log switch; logs "statistics database open". A writable store's
// build of the screens' tallies, behind the open, ends with `until`.
[[nodiscard]] Result<std::unique_ptr<store::Store>> openStore(bool readOnly, const RunOpts& o,
                                                              const config::Config& c,
                                                              const Context& until = Context::Background());

}  // namespace brisel::svc
