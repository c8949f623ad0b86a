// Sites blocked alongside a site allowed for a while. When the owner allows
// a blocked site for a while, the page may still need further domains that
// the same category blocks; the collector watches every DNS decision and
// records, against the site, each registrable domain of the site's own
// group blocked within 30 seconds after a query to the site was let
// through. The interface shows them from "allow-also.json". Categories
// every page touches (ads, tracking, security) are never watched.
// Thread safety: AlsoBlocked and TeeRecorder are safe for concurrent use;
// Record costs one atomic read while nothing is watched and never touches
// the disk. watchAllowedFor runs under the engine's apply lock.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/decision/decision.h"
#include "internal/filter/engine.h"

namespace brisel::engineloop {

// How long after an allowed query to the site a blocked companion counts.
inline constexpr Duration kAlongsideWindow = Second * 30;

// Site -> the registrable domains found blocked alongside it, in order.
using AlsoFound = std::map<std::string, std::vector<std::string>>;

class AlsoBlocked final : public decision::Recorder {
 public:
  AlsoBlocked() = default;

  // Called for every DNS decision, on the query's thread.
  void Record(decision::Event e) override;
  void RecordBatch(std::span<const decision::Event> events) override;

  // Replaces the watched sites (site -> group), dropping what was found for
  // sites no longer watched. Returns a copy of everything found when it
  // changed since the last hand-out (the first call always does), else
  // none.
  std::optional<AlsoFound> watch(std::map<std::string, std::string> groups);

 private:
  void allowed(const decision::Event& e);
  void blocked(const decision::Event& e);

  std::atomic<bool> on_{false};
  std::mutex mu_;  // guards the four fields below
  std::map<std::string, std::string> groups_;
  std::map<std::string, Time> seen_;
  AlsoFound found_;
  bool dirty_ = true;  // so the first hand-out after start rewrites or removes the file
};

// Hands every event to each recorder in turn (the statistics store, then
// the collector), adding no waiting of its own.
class TeeRecorder final : public decision::Recorder {
 public:
  explicit TeeRecorder(std::vector<std::shared_ptr<decision::Recorder>> recorders)
      : recorders_(std::move(recorders)) {}
  void Record(decision::Event e) override;
  // Each recorder in turn gets the whole batch; nothing is copied here.
  void RecordBatch(std::span<const decision::Event> events) override;

 private:
  std::vector<std::shared_ptr<decision::Recorder>> recorders_;
};

// Points the collector at the sites allowed for a while that a list of a
// watched group blocks (asked of filt alone, without the owner's rules; no
// filter engine watches nothing), and rewrites "allow-also.json" in folder
// when what was found changed. A failed write is logged and retried at the
// next change.
void watchAllowedFor(AlsoBlocked* also, const filter::Engine* filt,
                     const std::vector<std::string>& sites, const std::string& folder);

// Writes "allow-also.json" in folder: compact JSON, keys sorted, each list
// in the order found; an empty map removes the file (a missing file is
// success). Replaced atomically.
[[nodiscard]] Status WriteAllowAlso(const std::string& folder, const AlsoFound& found);

// Whether name (any case, one trailing dot allowed) is the site or lies
// below it. The site is compared as given (lower case).
bool SiteCovers(std::string_view site, std::string_view name);

// The registrable domain of name (public suffix plus one label), lower
// case; the name itself (lower case, no trailing dot) when it cannot be
// worked out.
std::string registrable(std::string_view name);

}  // namespace brisel::engineloop
