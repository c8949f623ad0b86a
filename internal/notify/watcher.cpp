#include "internal/notify/watcher.h"

#include <chrono>

#include "internal/base/log.h"

namespace brisel::notify {

using namespace std::chrono_literals;

Watcher::Watcher(WatcherConfig cfg)
    : feed_(cfg.feed),
      send_(cfg.send),
      clock_(cfg.clock ? cfg.clock : &Clock::Real()),
      every_(cfg.every > Duration() ? cfg.every : Duration(3s)),
      since_(cfg.since.IsZero() ? clock_->Now() : cfg.since),
      gate_(cfg.gate ? std::shared_ptr<Gate>(std::move(cfg.gate)) : std::make_shared<Gate>()),
      enabled_(cfg.enabled) {}

void Watcher::Configure(bool enabled, const GateConfig& cfg) {
  auto gate = std::make_shared<Gate>(cfg);
  std::lock_guard lock(mu_);
  enabled_ = enabled;
  gate_ = std::move(gate);
}

void Watcher::Run(const Context& ctx) {
  while (ctx.Wait(every_)) Poll(ctx);
}

void Watcher::Poll(const Context& ctx) {
  std::shared_ptr<Gate> gate;
  bool enabled;
  {
    std::lock_guard lock(mu_);
    gate = gate_;
    enabled = enabled_;
  }
  auto events = feed_->BlockedSince(ctx, since_);
  if (!events) {
    log::Debug("could not read recent blocks", {{"err", events.error()}});
    return;
  }
  log::Debug("looked for blocks", {{"found", events->size()},
                                   {"since", since_.RFC3339Seconds().substr(11, 8)},
                                   {"enabled", enabled}});
  for (const Event& e : *events) {
    if (e.time.After(since_)) since_ = e.time;
    if (!gate->Allow(e, clock_->Now()) || !enabled) continue;
    auto [title, body] = Message(e);
    if (Status st = send_->Notify(title, body); !st)
      log::Warn("could not show a notification", {{"domain", e.domain}, {"err", st.error()}});
    else
      log::Debug("notified", {{"domain", e.domain}, {"list", e.list}});
  }
}

}  // namespace brisel::notify
