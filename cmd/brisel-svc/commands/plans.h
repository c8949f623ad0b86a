// Blocking plans and schedules from the command line: the plan table
// (-plans, -plans -json), switching a plan on or off in the settings file
// (-plan-on, -plan-off), whether one blocks now (-plan-status) and the
// schedule table (-show-schedule). They work on the settings file; a
// running engine follows through its settings watcher.
// Thread safety: each command runs alone on the main thread; the text
// builders are pure functions of their arguments.
#pragma once

#include <string>
#include <string_view>

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::svc {

// The position in c.Plans of the plan whose id is the trimmed query, else
// of the one plan whose trimmed name equals it in any letter case.
[[nodiscard]] Result<size_t> findPlan(std::string_view query, const config::Config& c);

// The plan table at now, with its blank lines around it.
std::string plansTable(Time now, const config::Config& c);
// What -plans prints at now: the table, the JSON array, or the line saying
// there are no plans.
std::string plansText(Time now, const config::Config& c, bool json);
// What -plan-status prints at now for the plan at position i, and whether
// it blocks.
std::pair<std::string, bool> planStatusText(Time now, const config::Config& c, size_t i);
// What -show-schedule prints at now for the settings file at path.
[[nodiscard]] Result<std::string> scheduleText(Time now, const config::Config& c, const std::string& path);

[[nodiscard]] Status runShowPlans(const RunOpts& o);
// -plan-on (on true) and -plan-off.
[[nodiscard]] Status runPlanSwitch(const RunOpts& o, const std::string& query, bool on);
// Exit 9 (a findings error) when the plan does not block now.
[[nodiscard]] Status runPlanStatus(const RunOpts& o);
[[nodiscard]] Status runShowSchedule(const RunOpts& o);

}  // namespace brisel::svc
