// The statistics database of a running engine: opened on a thread of its
// own while the filter is built, retried in the background when it could
// not be opened (statistics are lost then, never DNS), and handed to the
// stop to close.
// Thread safety: Open and Settle run on the start's task, Retry on one
// background task; Store from any thread (mu_ guards only the database).
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "cmd/brisel-svc/engine/late_recorder.h"
#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/decision/decision.h"

namespace brisel::store {
class Store;
}

namespace brisel::svc {

// How often an engine without its statistics database tries to open it.
inline constexpr Duration kStatisticsRetry = Minute * 5;

class Statistics {
 public:
  explicit Statistics(const RunOpts& o) : o_(o) {}
  Statistics(const Statistics&) = delete;
  Statistics& operator=(const Statistics&) = delete;

  // The recorder of every decision: with statistics on, the database (once
  // open) and then also; otherwise also alone. With statistics on the
  // database starts opening; the build of its screens' tallies, which a
  // file without them gets behind the open, ends with ctx.
  [[nodiscard]] Result<std::shared_ptr<decision::Recorder>> Open(const Context& ctx, const config::Config& c,
                                                                std::shared_ptr<decision::Recorder> also);
  // Waits for the database Open started and records into it, or leaves it
  // to Retry.
  void Settle();
  // Whether the database is still to be opened by Retry.
  bool Retrying() const { return late_ != nullptr; }
  // Every kStatisticsRetry until the database opens or ctx ends; then
  // records into it. settings gives the settings in force.
  void Retry(const Context& ctx, const std::function<config::Config()>& settings);
  // The open database; null when none is.
  std::shared_ptr<store::Store> Store() const;

 private:
  void keep(std::shared_ptr<store::Store> s);

  const RunOpts& o_;
  mutable std::mutex mu_;
  std::shared_ptr<store::Store> store_;  // under mu_
  // The recorder of the database while it opens at start, and afterwards
  // while it could not be opened (Retry hands it the database later); null
  // once it records into the database.
  std::shared_ptr<LateRecorder> late_;
  // The database being opened at start, beside the filter's build.
  std::future<Result<std::unique_ptr<store::Store>>> opening_;
};

}  // namespace brisel::svc
