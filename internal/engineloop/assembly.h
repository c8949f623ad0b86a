// What settings make of the DNS filter: the blocklist bundles (catalogue
// lists, remote-access tools, plans' sites) and the query handler's policy.
// Both are pure products of the settings, the time and a few inputs, used
// alike by the engine's start, every settings change and the commands that
// assemble a filter without running one.
// Thread safety: pure functions of their arguments (LoadBundles reads and
// writes the lists cache folder, which the fetcher guards).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/filter/engine.h"
#include "internal/filter/loader.h"
#include "internal/handler/policy.h"

namespace brisel::engineloop {

struct ListsOptions {
  // The lists cache folder; required.
  std::string CacheDir;
  // Download every list again, ignoring the cache (default off).
  bool Refresh = false;
};

// The bundles of the settings given (the caller passes the enforced view):
// the catalogue groups and custom lists, the remote-access tools while
// they are blocked, each plan's sites. Logs "loading blocklists". An
// unknown group or an unusable cache folder is an error; a list that
// cannot be fetched is one of the result's Failures.
[[nodiscard]] Result<filter::Loaded> LoadBundles(const Context& ctx, const config::Config& c,
                                                 const ListsOptions& o);

// Where a build takes its bundles from: LoadBundles with some options, or
// what a test serves.
using BundleSource = std::function<Result<filter::Loaded>(const Context&, const config::Config&)>;

// The file in the lists cache folder that keeps the engine's built domain
// set, "<CacheDir>/domains.set"; empty without a folder.
std::string DomainCachePath(const ListsOptions& o);

// A new filter engine with every rule of the settings given (the caller
// passes the enforced view): the bundles, then the owner's block rules and
// the allows in force at now. The engine keeps its built domain set in
// domainCache (empty: nowhere). Hands the memory of loading back at once
// and logs "blocklists loaded" and each "list unavailable". Errors of the
// source or of loading are returned.
[[nodiscard]] Result<std::shared_ptr<filter::Engine>> BuildRules(const Context& ctx, const config::Config& c,
                                                                 Time now, const BundleSource& source,
                                                                 const std::string& domainCache);

// The policy inputs that do not come from the settings.
struct PolicyInputs {
  handler::Upstream Upstream;
  std::vector<std::string> Spent;
};

// A policy and the tables that could not be built (each keeps the value of
// the policy it was built over).
struct PolicyBuild {
  handler::Policy Policy;
  std::optional<Error> SafeSearchErr;
  std::optional<Error> ScheduleErr;
};

// The handler's policy for the saved settings at now: block mode, safe
// search and schedules, the pause end and look-alikes from the enforced
// view; rebinding as saved (a hard moment does not change what the owner's
// network needs). A block mode that does not parse, or a table that does
// not build, keeps base's.
PolicyBuild BuildPolicy(const config::Config& saved, Time now, const PolicyInputs& in,
                        const handler::Policy& base);
// The same from the enforced view already worked out: the engine passes
// the view its reconcile step published, so the policy never follows a
// view of its own.
PolicyBuild BuildPolicy(const config::Config& saved, const config::Config& enforced, const PolicyInputs& in,
                        const handler::Policy& base);

}  // namespace brisel::engineloop
