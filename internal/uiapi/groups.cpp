// Every blocklist group's state for the dashboard: whether the settings
// switch it on, whether a schedule or a timed plan names it, whether it
// blocks now and when that next changes.
#include <algorithm>

#include "internal/config/schedules.h"
#include "internal/lists/lists.h"
#include "internal/schedule/schedule.h"
#include "internal/uiapi/dashboard.h"

namespace brisel::uiapi {

std::vector<GroupState> groupStates(const config::Config& c, Time now) {
  const auto& on = c.Filtering.Groups;
  auto table = config::ScheduleTable(c);
  // A table that cannot be built leaves every group unscheduled.
  const schedule::Table* t = table ? &*table : nullptr;
  const std::vector<std::string> always = config::alwaysGroups(c);
  std::vector<GroupState> out;
  for (const lists::Group& g : lists::Groups()) {
    GroupState st;
    st.ID = g.ID;
    st.Name = g.Name;
    st.Description = g.Desc;
    st.Enabled = std::find(on.begin(), on.end(), g.ID) != on.end();
    st.Scheduled = schedule::Scheduled(t, g.ID);
    // Switched on, or named by a plan that blocks all the time.
    st.BlockingNow = std::find(always.begin(), always.end(), g.ID) != always.end();
    if (st.Scheduled) {
      st.BlockingNow = schedule::Blocking(t, g.ID, now);
      if (auto next = schedule::NextChange(t, g.ID, now)) st.NextChange = weekClock(*next);
    }
    out.push_back(std::move(st));
  }
  return out;
}

}  // namespace brisel::uiapi
