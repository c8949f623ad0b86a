// The file that keeps the engine's built domain set between starts: the
// key naming what a set was built from (each bundle's number, class and
// bytes, the program itself and the format), and reading and writing the
// file. Private to the engine.
// Thread safety: stateless functions, safe for concurrent use on distinct
// files; one Load writes a given file at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/domainset/snapshot.h"
#include "internal/filter/engine.h"
#include "internal/filter/engine_state.h"

namespace brisel::filter {

// What identifies the set built from bundles under ls's classes; empty when
// a bundle's file cannot be looked at (then nothing is cached).
std::string DomainCacheKey(const std::vector<Bundle>& bundles, const ListsState& ls);

// The set kept in path under key, or nothing when the file is missing,
// stale, damaged or unreadable.
std::optional<domainset::Snapshot> ReadDomainCache(const std::string& path, const std::string& key);

// Keeps s in path under key with note; a failure only costs the next start
// a build, so it is logged, not returned.
void WriteDomainCache(const std::string& path, const std::string& key, const std::string& note,
                      const domainset::Set& s);

}  // namespace brisel::filter
