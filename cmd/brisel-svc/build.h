// Filter assembly: the settings and options turned into what the resolver
// runs on — the upstream to forward to, the statistics database, the
// blocklist bundles, and the filter engine with its per-query handler —
// and the two commands that assemble without starting anything: -check
// (the verdict for named domains) and -measure (what loading costs).
// Thread safety: the functions keep no state; each call builds its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/filter/decision.h"
#include "internal/filter/engine.h"
#include "internal/filter/loader.h"
#include "internal/providers/providers.h"

namespace brisel::filter {
class Handler;
}
namespace brisel::store {
class Store;
}

namespace brisel::svc {

// The upstream worked out from the settings.
struct UpstreamChoice {
  providers::Provider provider;
  providers::Transport transport;
  std::vector<std::string> bootstrap;
};
// upstream.custom set: provider "custom"/"Custom" with the address as its
// note, no transport, upstream.bootstrap. Otherwise the provider by id
// ("%w (use -list to see options)") and the parsed transport.
[[nodiscard]] Result<UpstreamChoice> upstreamFromConfig(const config::Config& c);

// The statistics database: -db, else brisel.db in the machine data folder
// for a service, else the per-user default.
[[nodiscard]] Result<std::string> storePath(const runOpts& o);
// The list cache: -cache-dir, else "lists" in the machine data folder for
// a service, else the per-user default.
[[nodiscard]] Result<std::string> cacheDir(const runOpts& o);
// Opens the statistics database with the settings' retention, row cap and
// query-log switch; logs "statistics database open".
[[nodiscard]] Result<std::unique_ptr<store::Store>> openStore(bool readOnly, const runOpts& o,
                                                              const config::Config& c);

// What loadBundles gives.
struct Bundles {
  std::vector<filter::Bundle> bundles;
  std::vector<filter::LoadError> failures;
  int64_t rules = 0;
  int fetched = 0;
};
[[nodiscard]] Result<Bundles> loadBundles(const Context& ctx, const config::Config& c, const runOpts& o);

// The filter engine and its handler.
struct Filter {
  std::shared_ptr<filter::Engine> engine;
  std::shared_ptr<filter::Handler> handler;
};
// Builds the filter from the settings (the enforced settings for the
// engine's start and -check). recorder may be null.
[[nodiscard]] Result<Filter> buildFilter(const Context& ctx, std::shared_ptr<filter::Recorder> recorder,
                                         const config::Config& c, const runOpts& o);
// Loads the settings' own rules (filtering.block and the allow list in
// force now) into the engine.
void loadUserRules(filter::Engine& engine, const config::Config& c);

[[nodiscard]] Status runCheck(const Context& ctx, const runOpts& o);
[[nodiscard]] Status runMeasure(const Context& ctx, const runOpts& o);

// "%.1f MiB" of a byte count.
std::string mib(double bytes);

}  // namespace brisel::svc
