// The tracker's real tickers and the thread the interface runs it on.
#include <algorithm>
#include <array>
#include <chrono>

#include "internal/base/log.h"
#include "internal/usage/tracker.h"

namespace brisel::usage {
namespace {

class RealTickSource final : public TickSource {
 public:
  RealTickSource(Duration sample, Duration write, Duration prune) {
    const auto now = Steady::now();
    every_ = {sample, write, prune};
    for (size_t i = 0; i < due_.size(); i++) due_[i] = now + every_[i].Std();
  }

  // The earliest due ticker wins; on a tie the order is sample, write, prune.
  std::optional<Tick> Next(const Context& ctx) override {
    const size_t i = std::min_element(due_.begin(), due_.end()) - due_.begin();
    const auto wait = due_[i] - Steady::now();
    if (wait > Steady::duration::zero() && !ctx.Wait(Duration(wait))) return std::nullopt;
    if (ctx.Done()) return std::nullopt;
    const auto now = Steady::now();
    due_[i] += every_[i].Std();
    if (due_[i] <= now) due_[i] = now + every_[i].Std();
    return Tick{static_cast<TickKind>(i), Time::Now(), Duration(now.time_since_epoch())};
  }

 private:
  using Steady = std::chrono::steady_clock;
  std::array<Duration, 3> every_;
  std::array<Steady::time_point, 3> due_;
};

}  // namespace

std::unique_ptr<TickSource> RealTicks(Duration sample, Duration write, Duration prune) {
  return std::make_unique<RealTickSource>(sample, write, prune);
}

Result<std::unique_ptr<TrackerThread>> TrackerThread::Start(const std::string& db_path, const TrackerOptions& o) {
  auto store = Store::Open(db_path, false);
  if (!store) return Fail(store.error());
  std::unique_ptr<TrackerThread> t(new TrackerThread());
  t->store_ = std::move(*store);
  t->tracker_ = std::make_unique<Tracker>(*t->store_, o);
  t->thread_ = std::thread([tr = t->tracker_.get(), ctx = t->ctx_] { tr->Run(ctx); });
  return t;
}

// The tracker and the store stay, so that a caller holding them while
// the interface quits meets a closed database rather than a freed one.
void TrackerThread::Stop() {
  ctx_.Cancel();
  std::lock_guard lock(stopMu_);
  if (!thread_.joinable()) return;
  thread_.join();
  if (Status st = store_->Close(); !st) log::Warn("closing the usage database failed", {{"err", st.error()}});
}

}  // namespace brisel::usage
