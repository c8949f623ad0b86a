#include "internal/config/schedules.h"

#include <algorithm>
#include <utility>

#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/config/listed.h"
#include "internal/config/plans.h"
#include "internal/lists/lists.h"
#include "internal/safesearch/safesearch.h"

namespace brisel::config {
namespace {

void AddOnce(std::vector<std::string>& v, const std::string& s) {
  if (!ListHolds(v, s)) v.push_back(s);
}

bool PlanIDTaken(const std::vector<Plan>& plans, const std::string& id) {
  return std::any_of(plans.begin(), plans.end(), [&](const Plan& p) { return p.ID == id; });
}

std::string MigratedID(const std::vector<Plan>& plans, const std::string& group) {
  std::string id = "schedule-" + group;
  for (int n = 2; PlanIDTaken(plans, id); ++n) id = fmt::format("schedule-{}-{}", group, n);
  return id;
}

std::string MigratedName(const std::string& group) {
  auto g = lists::GroupByID(group);
  return (g ? g->Name : group) + " schedule";
}

// The legacy entries, then the plans' entries: everything the table holds.
std::vector<ScheduleEntry> AllEntries(const Config& c) {
  std::vector<ScheduleEntry> entries(c.Schedules.begin(), c.Schedules.end());
  for (ScheduleEntry& e : planEntries(c)) entries.push_back(std::move(e));
  return entries;
}

}  // namespace

void migrateSchedules(Config& c) {
  if (c.Schedules.empty()) return;
  for (const ScheduleEntry& e : c.Schedules) {
    if (e.Windows.empty()) continue;
    Plan p;
    p.ID = MigratedID(c.Plans, e.Group);
    p.Name = MigratedName(e.Group);
    p.On = true;
    p.Groups = {e.Group};
    p.When = e.Mode;
    p.Windows = e.Windows;
    c.Plans.push_back(std::move(p));
    auto& groups = c.Filtering.Groups;
    groups.erase(std::remove(groups.begin(), groups.end(), e.Group), groups.end());
  }
  c.Schedules = NullableList<ScheduleEntry>::Empty();
}

std::vector<std::string> alwaysGroups(const Config& c) {
  std::vector<std::string> groups(c.Filtering.Groups.begin(), c.Filtering.Groups.end());
  for (const Plan& p : c.Plans) {
    if (!p.On || !p.always()) continue;
    for (const std::string& g : p.Groups) AddOnce(groups, g);
  }
  return groups;
}

std::vector<ScheduleEntry> planEntries(const Config& c) {
  const std::vector<std::string> always = alwaysGroups(c);
  std::vector<ScheduleEntry> entries;
  for (size_t i = 0; i < c.Plans.size(); ++i) {
    const Plan& p = c.Plans[i];
    if (!p.On || p.always()) continue;
    for (const std::string& g : p.Groups) {
      if (!ListHolds(always, g)) entries.push_back({g, p.When, p.Windows, {}});
    }
    if (!p.Sites.empty()) {
      entries.push_back({PlanGroup(static_cast<int>(i)), p.When, p.Windows, {}});
    }
  }
  return entries;
}

Result<schedule::Table> ScheduleTable(const Config& c) {
  std::vector<schedule::Entry> converted;
  for (const ScheduleEntry& e : AllEntries(c)) {
    auto entry = e.Entry();
    if (!entry) return Fail(entry.error());
    converted.push_back(std::move(*entry));
  }
  return schedule::NewTable(std::move(converted));
}

Result<std::shared_ptr<const safesearch::Table>> SafeSearchTable(const Config& c) {
  if (!c.SafeSearch.Enabled) return std::shared_ptr<const safesearch::Table>();
  auto mode = safesearch::ParseMode(c.SafeSearch.YouTube);
  if (!mode) {
    return Fail(Errorf("safe_search.youtube is {}, want off, moderate or strict",
                       Quote(c.SafeSearch.YouTube)));
  }
  return safesearch::NewTable(*mode);
}

std::vector<std::string> EffectiveGroups(const Config& c) {
  std::vector<std::string> groups(c.Filtering.Groups.begin(), c.Filtering.Groups.end());
  for (const ScheduleEntry& e : c.Schedules) {
    if (!e.Group.empty()) AddOnce(groups, e.Group);
  }
  for (const Plan& p : c.Plans) {
    if (!p.On) continue;
    for (const std::string& g : p.Groups) AddOnce(groups, g);
  }
  return groups;
}

std::vector<std::string> ScheduledGroups(const Config& c) {
  std::vector<std::string> groups;
  for (const ScheduleEntry& e : AllEntries(c)) {
    if (lists::GroupByID(e.Group)) AddOnce(groups, e.Group);
  }
  return groups;
}

std::vector<std::string> ListsInUse(const Config& c) {
  std::vector<std::string> ids;
  for (const std::string& g : EffectiveGroups(c)) {
    for (const lists::Source& s : lists::DNSLists()) {
      if (s.GroupID == g) ids.push_back(s.ID);
    }
  }
  for (const lists::Source& s : c.Sources()) ids.push_back(s.ID);
  if (c.WebFilter.Enabled) {
    for (const lists::Source& s : lists::WebFilterLists()) ids.push_back(s.ID);
  }
  return ids;
}

Status validateSchedules(const Config& c) {
  if (c.SafeSearch.Enabled && !safesearch::ParseMode(c.SafeSearch.YouTube)) {
    return Fail(Errorf("safe_search.youtube is {}, want off, moderate or strict",
                       Quote(c.SafeSearch.YouTube)));
  }
  std::vector<std::string> seen;
  for (size_t i = 0; i < c.Schedules.size(); ++i) {
    const ScheduleEntry& e = c.Schedules[i];
    if (auto g = lists::GroupByID(e.Group); !g) {
      return Fail(Wrapf(g.error(), "schedules[{}].group", i));
    }
    if (ListHolds(seen, e.Group)) {
      return Fail(Errorf("schedules[{}]: {} is scheduled twice; one schedule would be ignored", i,
                         Quote(e.Group)));
    }
    seen.push_back(e.Group);
    if (auto entry = e.Entry(); !entry) return Fail(Wrapf(entry.error(), "schedules[{}]", i));
  }
  return Ok();
}

bool SchedulesChanged(const Config& c, const Config& other) {
  return c.SafeSearch.Enabled != other.SafeSearch.Enabled ||
         c.SafeSearch.YouTube != other.SafeSearch.YouTube ||
         !scheduleSlicesEqual(c.Schedules, other.Schedules) || PlansChanged(c, other);
}

}  // namespace brisel::config
