#include "cmd/brisel-svc/engine/limits_watch.h"

#include "cmd/brisel-svc/engine/limits.h"

namespace brisel::svc {

void DailyLimitsWatch::Run(const Context& ctx) {
  if (!h_.Measures || !h_.Measures() || !h_.Timer) return;
  const std::string dir = h_.Folder ? h_.Folder() : "";
  if (dir.empty()) return;
  LimitsLoop loop(*this, serviceLimitHost(dir), dir, *h_.Timer);
  loop.Run(ctx);
}

void DailyLimitsWatch::Found(const Context& ctx, std::set<std::string> keys) {
  if (!limits_.SetOut(std::move(keys))) return;
  if (h_.PostSpent) h_.PostSpent(ctx, limits_.SpentSites());
}

}  // namespace brisel::svc
