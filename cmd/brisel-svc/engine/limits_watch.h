// The daily-limit watch, a small event source: as a service it runs the
// daily-limit loop (limits.h), which counts the time of the programs and
// sites with a limit against the enforced view the engine's last step
// published. When the limits used up change (one used up, a new day) it
// records them in the daily-limits feature and posts the daily-limits
// event to the loop, which re-applies the policy and the program blocks.
// Thread safety: Run on one task at a time; Found on the loop's task;
// Enforced from any thread.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cmd/brisel-svc/engine/limits_feature.h"
#include "internal/base/context.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::svc {

// What the watch reads of the engine and where it posts. Every hook may be
// left empty (nothing is read or posted).
struct LimitsWatchHooks {
  // The folder of limits.json; empty when the settings have no file.
  std::function<std::string()> Folder;
  // The enforced view the engine's last step published.
  std::function<config::Config()> Enforced;
  // The one clock of the engine.
  const brisel::Clock* Timer = nullptr;
  // Whether the engine runs as a service: the watch measures only then.
  std::function<bool()> Measures;
  // The used-up sites to the policy inputs, then the daily-limits event
  // posted to the loop.
  std::function<void(const Context&, std::vector<std::string>)> PostSpent;
};

class DailyLimitsWatch {
 public:
  // Records what it finds in limits, the feature the program blocks and
  // the policy read.
  DailyLimitsWatch(DailyLimitsFeature& limits, LimitsWatchHooks h) : limits_(limits), h_(std::move(h)) {}
  DailyLimitsWatch(const DailyLimitsWatch&) = delete;
  DailyLimitsWatch& operator=(const DailyLimitsWatch&) = delete;

  // The daily-limit loop, as a service only, until ctx ends.
  void Run(const Context& ctx);
  // The enforced view the loop counts against.
  config::Config Enforced() const { return h_.Enforced ? h_.Enforced() : config::Config{}; }
  // The limits used up now: recorded, and when they changed the used-up
  // sites handed on and the daily-limits event posted.
  void Found(const Context& ctx, std::set<std::string> keys);

 private:
  DailyLimitsFeature& limits_;
  LimitsWatchHooks h_;
};

}  // namespace brisel::svc
