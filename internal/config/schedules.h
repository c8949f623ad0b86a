// The time-based parts of the settings turned into what the DNS query
// handler consults: the schedule table and the safe-search table; the legacy
// "schedules" list migrated into plans; the groups blocked at all times and
// the schedule entries that scheduled plans give; the groups and lists the
// settings put to use; the validation of "schedules" and of the safe-search
// mode; and whether an edit changes any of these tables.
// Thread safety: pure functions of the record passed in (migrateSchedules
// changes only the record it is given).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/config/windows.h"
#include "internal/schedule/schedule.h"

namespace brisel::safesearch {
class Table;
}

namespace brisel::config {

struct Config;

// Turns each legacy schedule entry with windows into a plan that is on
// ("schedule-<group>", numbered "-2", "-3"... when taken), drops the group
// from filtering.groups, and leaves "schedules" an empty list.
void migrateSchedules(Config& c);

// filtering.groups (duplicates kept), then the groups of every plan that is
// on and always blocks, each once.
std::vector<std::string> alwaysGroups(const Config& c);

// The schedule entries of the plans that are on and scheduled: one per group
// not blocked at all times, and one for the plan's site-list group
// "plan-<i>" when it has sites.
std::vector<ScheduleEntry> planEntries(const Config& c);

// The schedule entries, legacy ones first, converted into one table (empty,
// not missing, when there are none). Fails with the first entry's error.
[[nodiscard]] Result<schedule::Table> ScheduleTable(const Config& c);

// Null and no error when safe search is off; else the table for the
// "youtube" mode, or "safe_search.youtube is {:?}, want off, moderate or
// strict".
[[nodiscard]] Result<std::shared_ptr<const safesearch::Table>> SafeSearchTable(const Config& c);

// filtering.groups as stored, then each legacy entry's group, then the groups
// of every plan that is on, each appended once.
std::vector<std::string> EffectiveGroups(const Config& c);

// The catalogue groups of the schedule table's entries, in first order.
std::vector<std::string> ScheduledGroups(const Config& c);

// The text ids of the lists in use: the effective groups' catalogue lists,
// the custom lists, and the HTTPS filter's lists while it is enabled.
std::vector<std::string> ListsInUse(const Config& c);

// The safe-search mode (when enabled), then each legacy entry: known group,
// scheduled once, converts.
[[nodiscard]] Status validateSchedules(const Config& c);

// Safe search, the legacy entries (scheduleSlicesEqual) or the plans
// (PlansChanged) differ. Symmetric.
bool SchedulesChanged(const Config& c, const Config& other);

}  // namespace brisel::config
