// The list loader: turns the groups in use, the owner's custom list sources
// and the engine's own bundles (remote-access tools, plans) into the bundles
// that Engine::Load takes, fetching each list through the list fetcher. One
// list that cannot be had is reported beside the others and never stops the
// rest; only a group the catalogue does not know fails the whole load.
// Thread safety: a Loader holds no state of its own beyond the shared
// fetcher; Load may run on any thread (one load of a list at a time).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/filter/engine.h"
#include "internal/lists/fetcher.h"
#include "internal/lists/lists.h"

namespace brisel::filter {

// Why one list source was not loaded.
struct LoadError {
  Error Err;
  std::string SourceID;
  int64_t ListID = 0;  // the source's list number
};

// What Loader::Load gives.
struct Loaded {
  std::vector<Bundle> Bundles;      // group sources, extra sources, extra bundles, list 300
  std::vector<LoadError> Failures;  // one per source that could not be loaded
  int64_t Rules = 0;                // rules of all bundles loaded
  int Fetched = 0;                  // lists downloaded rather than served from the cache
};

class Loader {
 public:
  explicit Loader(std::shared_ptr<const lists::Fetcher> fetcher);

  // Loads every catalogue list of each group in order, then the extra
  // sources, then appends the extra bundles and, unless noDoH, list 300
  // "Browser DoH resolvers" (when it has rules). refresh makes the fetcher
  // skip its freshness test. Error: "<cause> (use -groups to pick from the
  // catalog)" for a group id the catalogue does not know.
  [[nodiscard]] Result<Loaded> Load(const Context& ctx, const std::vector<std::string>& groups,
                                    const std::vector<lists::Source>& extra, bool refresh,
                                    bool noDoH, const std::vector<Bundle>& extraBundles) const;

 private:
  std::shared_ptr<const lists::Fetcher> fetcher_;
};

}  // namespace brisel::filter
