// The list fetcher: turns one Source into "<cache>/<ID>.rules" of
// normalised rules, from built-in data, a local file or its web address.
// Downloads are cached with "<ID>.meta.json", refreshed by conditional
// requests and guarded by a size cap, a checksum the cached copy must match,
// and a shrink guard; a failed refresh falls back to the cached copy.
// Thread safety: a Fetcher is safe for concurrent use; two loads of one list
// at once are not guarded against.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/lists/lists.h"
#include "internal/lists/transport.h"

namespace brisel::lists {

// What one Load gives.
struct Result {
  Time FetchedAt;         // now for a download, built-in or local list; the
                          // record's fetched_at for a cached copy
  lists::Source Source;   // the source loaded
  std::string Path;       // "<dir>/<ID>.rules"; empty when the rules could
                          // not be written there and are used from Data
  std::string Data;       // the rules just produced; empty from the cache
  int64_t Rules = 0;      // rules in the file
  bool Cached = false;    // no download took place (cache, 304, fallback,
                          // built-in or local list)
};

// Default cap on a list's size, as downloaded or read: 256 MiB.
inline constexpr size_t kMaxListBytes = size_t{256} << 20;

// The fetcher's settings. No caller needs to change them; tests do.
struct FetcherOptions {
  // How long a downloaded list counts as fresh; zero or negative means 24
  // hours. Lists of the group "security" are never fresh for longer than
  // 90 minutes.
  Duration MaxAge{};
  // Overall time-out of one HTTP request (default 300 s).
  Duration Timeout = Second * 300;
  // Largest list accepted, in bytes (default 256 MiB).
  size_t MaxBytes = kMaxListBytes;
  // The clock that decides freshness and stamps records; null means the
  // real clock.
  const Clock* clock = nullptr;
};

class Fetcher {
 public:
  // Use NewFetcher.
  Fetcher(std::string dir, Transport transport, FetcherOptions opts);

  // The cache folder.
  const std::string& Dir() const { return dir_; }
  const FetcherOptions& Options() const { return opts_; }

  // Loads one list (see the header comment). force skips the freshness test
  // (conditional requests are still made); ctx bounds the download. Errors name
  // the list: "reading built-in list {:?}: <cause>", "reading list {:?}:
  // <cause>" (local path), "list {:?} has no URL, local path or built-in data",
  // "parsing list {:?}: <cause>", "fetching {:?}: <cause>", "fetching {:?}:
  // unexpected status {}", the size cap's and the
  // shrink guard's refusals, the archive's errors. A failed download with a
  // usable cached copy is not an error: the copy serves and a warning is
  // logged. A list whose cache files cannot be written (a full disk) is no
  // error either: it is logged and served from Data with an empty Path.
  [[nodiscard]] brisel::Result<lists::Result> Load(const Context& ctx, bool force,
                                                   const lists::Source& src) const;

 private:
  std::string dir_;
  Transport transport_;
  FetcherOptions opts_;
};

// Creates the cache folder and its missing parents (mode 0755) and a
// fetcher over it that downloads through transport (the programs pass
// internal/download's, or call download::NewFetcher). Error: "creating list
// cache {:?}: <cause>".
[[nodiscard]] brisel::Result<std::shared_ptr<Fetcher>> NewFetcher(const std::string& dir, Transport transport,
                                                                   FetcherOptions opts = {});

}  // namespace brisel::lists
