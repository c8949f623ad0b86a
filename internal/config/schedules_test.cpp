#include "internal/config/schedules.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/config/focus.h"
#include "internal/config/plans.h"
#include "internal/config/testing_config.h"
#include "internal/lists/lists.h"
#include "internal/safesearch/safesearch.h"

namespace brisel::config {
namespace {

using testing::Mon;

class SchedulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
  }
};

Plan GroupPlan(std::string id, std::vector<std::string> groups, std::string when,
               std::vector<ScheduleWindow> windows = {}) {
  Plan p;
  p.ID = id;
  p.Name = id;
  p.On = true;
  p.Groups = std::move(groups);
  p.When = std::move(when);
  p.Windows = std::move(windows);
  return p;
}

const ScheduleWindow kEvening{{}, "18:00", "22:00"};
const ScheduleWindow kMorning{{}, "07:00", "09:00"};

TEST_F(SchedulesTest, MigrateSchedules) {
  Config c = Default();
  c.Filtering.Groups = {"social", "ads", "social", "video"};
  c.Plans = {GroupPlan("schedule-social", {"games"}, "always")};
  c.Schedules = {
      {"social", " Block_During", {kEvening}, {}},
      {"video", "allow_during", {}, {}},  // no windows: dropped
      {"social", "allow_during", {kMorning, kEvening}, {}},
      {"nope", "weekly", {kMorning}, {}},
  };
  migrateSchedules(c);
  ASSERT_EQ(c.Plans.size(), 4u);
  struct Want {
    std::string id, name, when;
    std::vector<std::string> groups;
    size_t windows;
  };
  const std::vector<Want> want = {
      {"schedule-social-2", "Social media schedule", " Block_During", {"social"}, 1},
      {"schedule-social-3", "Social media schedule", "allow_during", {"social"}, 2},
      {"schedule-nope", "nope schedule", "weekly", {"nope"}, 1},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    const Plan& p = c.Plans[i + 1];
    EXPECT_EQ(p.ID, want[i].id);
    EXPECT_EQ(p.Name, want[i].name);
    EXPECT_TRUE(p.On);
    EXPECT_EQ(p.When, want[i].when);
    EXPECT_EQ(p.Groups, want[i].groups);
    EXPECT_TRUE(p.Sites.empty());
    EXPECT_TRUE(p.Apps.empty());
    EXPECT_EQ(p.Windows.size(), want[i].windows);
  }
  // The dropped entry's group stays on around the clock; the migrated go.
  EXPECT_EQ(std::vector<std::string>(c.Filtering.Groups.begin(), c.Filtering.Groups.end()),
            (std::vector<std::string>{"ads", "video"}));
  EXPECT_TRUE(c.Schedules.empty());
  EXPECT_FALSE(c.Schedules.Absent());  // written as []

  Config untouched = Default();
  untouched.Schedules = {};
  migrateSchedules(untouched);
  EXPECT_TRUE(untouched.Schedules.Absent());
  EXPECT_TRUE(untouched.Plans.empty());
}

TEST_F(SchedulesTest, AlwaysGroupsAndPlanEntries) {
  Config c = Default();  // ads, tracking, security
  c.Filtering.Groups = {"ads", "ads", "security"};
  Plan always = GroupPlan("always", {"games", "ads", "social"}, "");
  always.Sites = {"a.example"};
  Plan evening = GroupPlan("evening", {"video", "security", "social"}, "block_during", {kEvening});
  evening.Sites = {"b.example"};
  Plan morning = GroupPlan("morning", {"video"}, "allow_during", {kMorning});
  Plan off = GroupPlan("off", {"dating"}, "block_during", {kEvening});
  off.On = false;
  off.Sites = {"c.example"};
  c.Plans = {always, evening, morning, off};

  EXPECT_EQ(alwaysGroups(c), (std::vector<std::string>{"ads", "ads", "security", "games", "social"}));
  std::vector<ScheduleEntry> entries = planEntries(c);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Group, "video");
  EXPECT_EQ(entries[0].Mode, "block_during");
  EXPECT_EQ(entries[1].Group, "plan-1");
  EXPECT_EQ(entries[1].Windows, (std::vector<ScheduleWindow>{kEvening}));
  EXPECT_EQ(entries[2].Group, "video");
  EXPECT_EQ(entries[2].Mode, "allow_during");

  auto table = ScheduleTable(c);
  ASSERT_TRUE(table) << table.error().Message();
  EXPECT_EQ(table->Groups(), (std::vector<std::string>{"plan-1", "video"}));
  struct Case {
    std::string name, group;
    Time at;
    bool want;
  };
  const std::vector<Case> cases = {
      {"either entry: evening", "video", Mon(19, 0), true},
      {"either entry: outside the morning", "video", Mon(12, 0), true},
      {"neither: in the morning", "video", Mon(8, 0), false},
      {"always plan's site list", "plan-0", Mon(8, 0), true},
      {"scheduled plan's site list", "plan-1", Mon(8, 0), false},
      {"scheduled plan's site list, evening", "plan-1", Mon(19, 0), true},
      {"group both always and scheduled", "security", Mon(8, 0), true},
      {"group of an always plan", "social", Mon(8, 0), true},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    EXPECT_EQ(table->Blocking(cs.group, cs.at), cs.want);
  }
}

TEST_F(SchedulesTest, ScheduleTableFailsOnFirstBadEntry) {
  Config c = Default();
  c.Schedules = {{"social", "block_during", {kEvening}, {}}};
  c.Plans = {GroupPlan("a", {"video"}, "Always", {kEvening}),
             GroupPlan("b", {"games"}, "block_during", {{{}, "25:00", "01:00"}})};
  auto table = ScheduleTable(c);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().Message(),
            "unknown schedule mode \"Always\": want block_during or allow_during");
  c.Plans.erase(c.Plans.begin());
  table = ScheduleTable(c);
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error().Message(),
            "schedule for \"games\" window 0: time \"25:00\" has an invalid hour");

  auto empty = ScheduleTable(Config{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Len(), 0);
  EXPECT_TRUE(empty->Blocking("social", Mon(3, 0)));
}

TEST_F(SchedulesTest, EffectiveAndScheduledGroups) {
  Config c = Default();
  c.Filtering.Groups = {"ads", "security", "ads"};
  c.Schedules = {{"social", "block_during", {kEvening}, {}},
                 {"", "block_during", {kEvening}, {}},
                 {"ads", "block_during", {kEvening}, {}}};
  Plan evening = GroupPlan("evening", {"video", "social"}, "block_during", {kEvening});
  evening.Sites = {"a.example"};
  Plan always = GroupPlan("always", {"gambling"}, "always");
  Plan off = GroupPlan("off", {"dating"}, "block_during", {kEvening});
  off.On = false;
  c.Plans = {evening, always, off};
  // Plans that are on count whether or not they block now.
  EXPECT_EQ(PlansBlockingAt(c, Mon(8, 0)), (std::vector<std::string>{"always"}));
  EXPECT_EQ(EffectiveGroups(c),
            (std::vector<std::string>{"ads", "security", "ads", "social", "video", "gambling"}));
  EXPECT_EQ(ScheduledGroups(c), (std::vector<std::string>{"social", "ads", "video"}));
  c.Filtering.Enabled = false;
  EXPECT_EQ(EffectiveGroups(c).size(), 6u);
}

// A record with legacy schedules, scheduled and constant plans and a running
// focus session: the focus view adds the session's groups to the groups in
// use and to the schedule table, and only while the session runs.
TEST_F(SchedulesTest, GroupsWithSchedulesFocusAndPlans) {
  Config c = Default();  // ads, tracking, security
  c.Schedules = {{"games", "block_during", {kEvening}, {}}};
  Plan evening = GroupPlan("evening", {"video"}, "block_during", {kEvening});
  evening.Sites = {"a.example"};
  Plan always = GroupPlan("always", {"gambling"}, "");
  c.Plans = {evening, always};
  c.Focus.Groups = {"social", "video", "gambling", "shopping"};
  const Time start = Mon(9, 0);
  Config running = *StartFocus(c, start, *FocusPresetByID("classic"), 2);

  struct Case {
    std::string name;
    Time at;
    std::vector<std::string> effective, scheduled;
  };
  const std::vector<Case> cases = {
      {"before the session", start - Minute,
       {"ads", "tracking", "security", "games", "video", "gambling"},
       {"games", "video"}},
      {"in a work block", start + Minute,
       {"ads", "tracking", "security", "games", "social", "video", "shopping", "gambling"},
       {"games", "social", "video", "shopping"}},
      {"in the break", start + Minute * 27,
       {"ads", "tracking", "security", "games", "social", "video", "shopping", "gambling"},
       {"games", "social", "video", "shopping"}},
      {"after the session", start + Hour,
       {"ads", "tracking", "security", "games", "video", "gambling"},
       {"games", "video"}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    Config view = focusView(running, cs.at);
    EXPECT_EQ(EffectiveGroups(view), cs.effective);
    EXPECT_EQ(ScheduledGroups(view), cs.scheduled);
  }

  Config view = focusView(running, start + Minute);
  auto table = ScheduleTable(view);
  ASSERT_TRUE(table) << table.error().Message();
  EXPECT_EQ(table->Groups(),
            (std::vector<std::string>{"games", "plan-0", "shopping", "social", "video"}));
  EXPECT_TRUE(table->Blocking("social", start + Minute));
  EXPECT_FALSE(table->Blocking("social", start + Minute * 27));
  EXPECT_TRUE(table->Blocking("video", start + Minute * 31));   // the focus span
  EXPECT_TRUE(table->Blocking("video", Mon(19, 0)));           // the plan's window
  EXPECT_FALSE(table->Blocking("video", start + Minute * 27));
  EXPECT_FALSE(table->Blocking("plan-0", start + Minute));     // sites follow the plan only
  EXPECT_TRUE(table->Blocking("gambling", start + Minute * 27));
  EXPECT_EQ(table->NextChange("social", start + Minute), start + Minute * 25);
}

TEST_F(SchedulesTest, ListsInUse) {
  Config c = Default();
  c.Filtering.Groups = {"security"};
  c.Filtering.CustomLists = {{"https://example.com/list.txt", "domains", "Mine"},
                             {"C:\\lists\\more.txt", "hosts", ""}};
  std::vector<std::string> want;
  for (const lists::Source& s : lists::DNSLists()) {
    if (s.GroupID == "security") want.push_back(s.ID);
  }
  ASSERT_FALSE(want.empty());
  want.push_back("custom-2000");
  want.push_back("custom-2001");
  EXPECT_EQ(ListsInUse(c), want);

  c.WebFilter.Enabled = true;
  for (const lists::Source& s : lists::WebFilterLists()) want.push_back(s.ID);
  EXPECT_EQ(ListsInUse(c), want);
}

TEST_F(SchedulesTest, SafeSearchTable) {
  Config c = Default();
  c.SafeSearch.YouTube = "bogus";
  auto off = SafeSearchTable(c);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, nullptr);
  EXPECT_TRUE(validateSchedules(c));

  c.SafeSearch.Enabled = true;
  auto bad = SafeSearchTable(c);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "safe_search.youtube is \"bogus\", want off, moderate or strict");
  Status st = validateSchedules(c);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), bad.error().Message());

  c.SafeSearch.YouTube = " Off ";
  auto table = SafeSearchTable(c);
  ASSERT_TRUE(table);
  ASSERT_NE(*table, nullptr);
  EXPECT_GT((*table)->Len(), 0u);
}

TEST_F(SchedulesTest, ValidateSchedules) {
  struct Case {
    std::string name;
    std::vector<ScheduleEntry> entries;
    std::string err;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"valid", {{"social", "block_during", {kEvening}, {}}, {"video", "allow_during", {kMorning}, {}}},
       ""},
      {"unknown group", {{"social", "block_during", {kEvening}, {}}, {"Video", "weekly", {}, {}}},
       "schedules[1].group: unknown group \"Video\""},
      {"twice", {{"social", "block_during", {kEvening}, {}}, {"social", "weekly", {}, {}}},
       "schedules[1]: \"social\" is scheduled twice; one schedule would be ignored"},
      {"bad mode", {{"social", "weekly", {kEvening}, {}}},
       "schedules[0]: unknown schedule mode \"weekly\": want block_during or allow_during"},
      {"bad window", {{"social", "block_during", {kEvening, {{"mon"}, "9:00", "10:60"}}, {}}},
       "schedules[0]: schedule for \"social\" window 1: time \"10:60\" has an invalid minute"},
      {"no windows", {{"social", "block_during", {}, {}}},
       "schedules[0]: schedule for \"social\" has no windows"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    Config c = Default();
    c.Schedules = cs.entries;
    Status st = validateSchedules(c);
    if (cs.err.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), cs.err);
    }
  }
}

TEST_F(SchedulesTest, SchedulesChanged) {
  Config base = Default();
  base.Schedules = {{"social", "block_during", {{{"mon", "tue"}, "18:00", "22:00"}}, {}}};
  base.Plans = {GroupPlan("a", {"video"}, "block_during", {kEvening})};
  auto edit = [&](auto change) {
    Config c = base;
    change(c);
    return c;
  };
  struct Case {
    std::string name;
    Config other;
    bool want;
  };
  const std::vector<Case> cases = {
      {"same", base, false},
      {"only spans", edit([](Config& c) { c.Schedules[0].Spans = {{Mon(9, 0), Mon(10, 0)}}; }), false},
      {"days reordered", edit([](Config& c) { c.Schedules[0].Windows[0].Days = {"tue", "mon"}; }), true},
      {"safe search on", edit([](Config& c) { c.SafeSearch.Enabled = true; }), true},
      {"youtube text", edit([](Config& c) { c.SafeSearch.YouTube = "Off"; }), true},
      {"plan changed", edit([](Config& c) { c.Plans[0].Windows[0].End = "23:00"; }), true},
      {"unrelated", edit([](Config& c) { c.Filtering.Groups = {"ads"}; }), false},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    EXPECT_EQ(SchedulesChanged(base, cs.other), cs.want);
    EXPECT_EQ(SchedulesChanged(cs.other, base), cs.want);
  }
}

}  // namespace
}  // namespace brisel::config
