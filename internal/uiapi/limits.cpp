#include "internal/uiapi/limits.h"

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/config/enforced.h"

namespace brisel::uiapi {

// The ledger's measuring time counts as fresh for this long.
constexpr Duration kFresh = Second * 60;

LimitsInfo GetLimits(const API& api) {
  LimitsInfo v;
  auto c = api.Settings();
  if (!c) return v;
  const Time now = api.now();
  const auto& rules = c->Limits.Rules;
  auto ledger = limits::Read(DirName(api.SettingsPath()));
  if (!ledger) {
    log::Warn("could not read today's time limits", {{"err", ledger.error()}});
    ledger = limits::Ledger{};
  }
  const Time measured = ledger->Measuring;
  ledger->Roll(now);
  v.InForce = config::Enforced(*c, now).Limits.Enabled && !rules.empty();
  // A time ahead of the clock counts as fresh.
  v.Measuring = !measured.IsZero() && now - measured < kFresh;
  v.Statuses = ledger->Statuses(rules, now);
  return v;
}

std::optional<limits::Status> LimitSpent(const API& api, std::string_view exe) {
  const LimitsInfo v = GetLimits(api);
  if (!v.Statuses) return std::nullopt;
  for (const auto& s : *v.Statuses) {
    if (s.Exe == exe && s.Out) return s;
  }
  return std::nullopt;
}

}  // namespace brisel::uiapi
