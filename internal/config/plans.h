// Blocking plans: the owner's named bundles of things to block (blocklist
// groups, websites, programs) with when they block, at all times or by
// weekly windows. Here are the Plan record, whether a plan blocks at a moment
// and when that next changes, the programs plans block now, each plan's
// websites as a list of its own for the DNS filter, the change tests, the
// validation of the "plans" list and the words in which an edit of the plans
// weakens protection.
// Thread safety: pure functions of the values passed in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/windows.h"

namespace brisel::config {

struct Config;

inline constexpr int kMaxPlans = 50;
inline constexpr int kMaxPlanItems = 500;  // groups, sites and apps of one plan
inline constexpr int kPlanListBase = 1100; // list id of the plan at position 0

// One entry of "plans".
struct Plan {
  std::string ID;                      // "id", always: letters, digits, dashes
  std::string Name;                    // "name", always
  bool On = false;                     // "on", always
  std::vector<std::string> Groups;     // "groups", not when empty
  std::vector<std::string> Sites;      // "sites", not when empty: bare domains
  std::vector<std::string> Apps;       // "apps", not when empty: exe names
  std::string When;                    // "when", always: "always", "" or a mode
  std::vector<ScheduleWindow> Windows; // "windows", not when empty

  // When is exactly "always" or empty.
  bool always() const { return When.empty() || When == "always"; }
  // The plan's schedule: group "plan", mode When, the plan's windows.
  ScheduleEntry scheduleEntry() const;
  // Off: never; always: always; else the converted schedule at t (a plan
  // whose schedule does not convert never blocks).
  bool BlockingAt(Time t) const;
  // The first whole minute after t, within a day, at which BlockingAt
  // changes; none for an off plan, one that always blocks, or one whose
  // schedule does not convert.
  std::optional<Time> NextChange(Time t) const;

  friend bool operator==(const Plan&, const Plan&) = default;
};

// A plan's websites as a blocklist of its own (never stored).
struct PlanSites {
  int64_t ListID = 0;              // 1100 + the plan's position
  std::string Name;                // "Plan: " + the plan's name
  std::string Group;               // "plan-{}" of the position
  std::vector<std::string> Sites;

  // "||site^\n" per site, and the number of sites.
  std::pair<std::string, int> Rules() const;

  friend bool operator==(const PlanSites&, const PlanSites&) = default;
};

// The site-list group of the plan at position i: "plan-<i>".
std::string PlanGroup(int i);

// Copies of the plans that are on, in order.
std::vector<Plan> PlansOn(const Config& c);
// Ids of the plans that block at t, in plan order.
std::vector<std::string> PlansBlockingAt(const Config& c, Time t);
// The apps of the plans that block at t, once each, sorted by bytes.
std::vector<std::string> PlanAppsAt(const Config& c, Time t);
// One site list per plan that is on and has sites.
std::vector<PlanSites> PlanSiteLists(const Config& c);
// Whether the plans differ (ids, names, on, when, groups, sites, apps,
// windows; order matters).
bool PlansChanged(const Config& c, const Config& other);
// Whether the plans' site lists differ (list ids, names, sites).
bool planSitesChanged(const Config& c, const Config& other);
// The first failure among the plans, named "plans[{}]...".
[[nodiscard]] Status validatePlans(const Config& c);

// What weekOf counts: websites or programs.
enum class BlockKind { Sites, Apps };
// The sample week: Monday 5 January 2026, 00:00 local, 672 quarter hours.
Time SampleWeekStart();
inline constexpr int kSampleWeekSteps = 672;
// A function counting, for a name, the quarter hours of the sample week in
// which the record blocks it (672 for a name blocked at all times).
std::function<int(const std::string&)> weekOf(const Config& c, BlockKind kind);
// The reasons in words by which the new record's plans block the old
// plans' websites, then programs, less.
std::vector<std::string> weakerPlans(const Config& old_config, const Config& new_config);

// JSON codecs, as those of ScheduleWindow (windows.h).
Json ToJSON(const Plan& p);
[[nodiscard]] Status FromJSON(const Json& j, std::string_view path, Plan* out);
Json ToJSON(const std::vector<Plan>& ps);

}  // namespace brisel::config
