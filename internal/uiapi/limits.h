// The time-limit view: whether daily limits are in force, whether the
// engine is measuring now (its ledger limits.json beside the settings was
// written less than a minute ago) and each rule's use today. The engine
// owns the ledger; the interface only reads it.
// Thread safety: safe for concurrent use (reads the files afresh each call).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/limits/limits.h"
#include "internal/uiapi/api.h"

namespace brisel::uiapi {

struct LimitsInfo {
  bool InForce = false;    // "inForce"
  bool Measuring = false;  // "measuring"
  // "statuses", one a rule in rule order; absent (null) only when the
  // settings could not be read.
  std::optional<std::vector<limits::Status>> Statuses;
};
void to_json(Json& j, const LimitsInfo& v);

// The view now. Never fails: unreadable settings give the empty view; an
// unreadable ledger is logged and counts as empty.
LimitsInfo GetLimits(const API& api);

// The first status of the program (its executable name, compared exactly)
// whose allowance is used up; nothing otherwise.
std::optional<limits::Status> LimitSpent(const API& api, std::string_view exe);

}  // namespace brisel::uiapi
