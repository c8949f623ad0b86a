#include "cmd/brisel-svc/engine/statistics.h"

#include "cmd/brisel-svc/parts/assembly.h"
#include "internal/base/log.h"
#include "internal/engineloop/alongside.h"
#include "internal/store/store.h"

namespace brisel::svc {

// The database opens on a thread of its own while the filter is built
// (Settle joins it before DNS is served), so the recorder starts as a late
// one.
Result<std::shared_ptr<decision::Recorder>> Statistics::Open(const Context& ctx, const config::Config& c,
                                                            std::shared_ptr<decision::Recorder> also) {
  if (!c.Statistics.Enabled) return also;
  late_ = std::make_shared<LateRecorder>();
  opening_ = std::async(std::launch::async, [this, c, ctx] { return openStore(false, o_, c, ctx); });
  log::Info("statistics enabled", {{"retention", c.Statistics.Retention}, {"query_log", c.Statistics.QueryLog}});
  return std::shared_ptr<decision::Recorder>(std::make_shared<engineloop::TeeRecorder>(
      std::vector<std::shared_ptr<decision::Recorder>>{late_, std::move(also)}));
}

void Statistics::Settle() {
  if (!opening_.valid()) return;
  auto st = opening_.get();
  if (!st) {
    log::Error("statistics are off: the database cannot be opened; DNS goes on, and opening it is retried "
               "every few minutes",
               {{"retry_every", kStatisticsRetry}, {"err", st.error()}});
    return;
  }
  keep(std::move(*st));
  late_.reset();  // nothing left to retry
}

void Statistics::Retry(const Context& ctx, const std::function<config::Config()>& settings) {
  while (ctx.Wait(kStatisticsRetry)) {
    auto st = openStore(false, o_, settings(), ctx);
    if (!st) {
      log::Debug("the statistics database still cannot be opened", {{"err", st.error()}});
      continue;
    }
    keep(std::move(*st));
    log::Info("the statistics database opened; statistics are on again");
    return;
  }
}

void Statistics::keep(std::shared_ptr<store::Store> s) {
  {
    std::lock_guard lock(mu_);
    store_ = s;
  }
  late_->Set(std::move(s));
}

std::shared_ptr<store::Store> Statistics::Store() const {
  std::lock_guard lock(mu_);
  return store_;
}

}  // namespace brisel::svc
