// The dashboard over a statistics database written by the store's own
// writer on the simulated machine: the counts, chart and lists, each
// warning, and the groups' schedule states.
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/lists/lists.h"
#include "internal/platform/script.h"
#include "internal/store/store.h"
#include "internal/uiapi/dashboard.h"
#include "internal/uiapi/fixture.h"
#include "internal/uiapi/stats.h"
#include "internal/uiapi/usage.h"

namespace brisel::uiapi {
namespace {

namespace script = platform::script;

decision::Event Ev(Time t, std::string domain, std::string_view action, int64_t list = 0, std::string name = "") {
  decision::Event e;
  e.Time = t;
  e.Domain = std::move(domain);
  e.Action = std::string(action);
  e.Client = "127.0.0.1";
  e.QType = 1;
  e.ListID = list;
  e.ListName = std::move(name);
  return e;
}

bool Has(const std::vector<std::string>& v, std::string_view prefix) {
  for (const auto& s : v) {
    if (HasPrefix(s, prefix)) return true;
  }
  return false;
}

class DashboardTest : public ApiTest {
 protected:
  std::string DB() { return JoinPath(DirName(settings_), "brisel.db"); }
  // The last day: 200 lookups, 25 of them blocked (20 by an unnamed custom
  // list 2001, 5 by a named one); the day before: 8 lookups, 2 blocked.
  void WriteStats() {
    auto s = store::Store::Open({.Path = DB()}).value();
    const Time now = Time::Now();
    for (int i = 0; i < 175; i++) s->Record(Ev(now - Hour * 2 + Second * i, fmt::format("ok{}.test", i % 7), "none"));
    for (int i = 0; i < 20; i++) s->Record(Ev(now - Hour * 3 + Minute * 2 * i, "<b>ads</b>.test", "block", 2001));
    for (int i = 0; i < 5; i++) s->Record(Ev(now - Hour * 4 + Minute * 2 * i, "track.test", "block", 7, "Trackers"));
    for (int i = 0; i < 8; i++) {
      s->Record(Ev(now - Hour * 30 + Minute * 2 * i, "old.test", i < 2 ? "block" : "none", 7, "Trackers"));
    }
    ASSERT_TRUE(s->Close());
  }
  config::Config Settings(bool stats = true, bool log = true) {
    config::Config c = config::Default();
    c.Statistics.Enabled = stats;
    c.Statistics.QueryLog = log;
    return c;
  }
};

// The program's start opens the file and reads the screens' figures once
// ahead of them: with statistics off it opens nothing, and the store it
// keeps open shows what the engine writes after it, not what was there when
// it read ahead.
TEST_F(DashboardTest, ReadingAheadKeepsTheFiguresCurrent) {
  Store(Settings(false));
  ReadStatisticsAhead(Api());
  EXPECT_FALSE(FileExists(DB()));
  Store(Settings());
  WriteStats();
  ReadStatisticsAhead(Api());
  EXPECT_EQ(GetDashboard(Api()).Window.Total, 200u);
  {
    auto s = store::Store::Open({.Path = DB()}).value();
    s->Record(Ev(Time::Now() - Minute, "later.test", "block", 7, "Trackers"));
    ASSERT_TRUE(s->Close());
  }
  const Dashboard d = GetDashboard(Api());
  EXPECT_TRUE(d.Warnings.empty()) << d.Warnings.front();
  EXPECT_EQ(d.Window.Total, 201u);
  EXPECT_EQ(d.Window.Blocked, 26u);
}

// The same for the usage view's sites, which the start reads ahead on
// several connections at once: a site the engine records afterwards shows.
TEST_F(DashboardTest, ReadingAheadKeepsTheSitesCurrent) {
  config::Config c = Settings();
  c.Usage.Sites = true;
  Store(c);
  WriteStats();
  ReadStatisticsAhead(Api());
  const std::string usageDB = JoinPath(JoinPath(DirName(settings_), "none"), "usage.db");
  auto sites = [&] {
    std::vector<std::string> out;
    for (const auto& s : GetUsage(Api(), usageDB, Context::Background(), Hour * 24).sites) out.push_back(s.usage.Site);
    return out;
  };
  const size_t before = sites().size();
  EXPECT_GT(before, 0u);
  {
    auto s = store::Store::Open({.Path = DB()}).value();
    s->Record(Ev(Time::Now() - Minute, "www.later.test", "none"));
    ASSERT_TRUE(s->Close());
  }
  const std::vector<std::string> after = sites();
  EXPECT_EQ(after.size(), before + 1);
  EXPECT_NE(std::find(after.begin(), after.end(), "later.test"), after.end());
}

TEST_F(DashboardTest, CountsChartAndLists) {
  Store(Settings());
  WriteStats();
  const Dashboard d = GetDashboard(Api());
  EXPECT_TRUE(d.Warnings.empty()) << d.Warnings.front();
  EXPECT_EQ(d.Window.Total, 200u);
  EXPECT_EQ(d.Window.Blocked, 25u);
  EXPECT_DOUBLE_EQ(d.Window.BlockRate, 12.5);
  EXPECT_EQ(d.Window.Allowed, 0u);
  EXPECT_EQ(d.Prior.Total, 8u);
  EXPECT_EQ(d.Prior.Blocked, 2u);
  EXPECT_DOUBLE_EQ(d.Prior.BlockRate, 25);
  EXPECT_EQ(d.AllTime.Total, 208u);
  EXPECT_EQ(d.AllTime.Blocked, 27u);
  EXPECT_EQ(d.Activity.size(), 25u);
  // The queried name comes back as it was looked up, never reworded.
  EXPECT_EQ(d.TopBlocked, (std::vector<Named>{{"<b>ads</b>.test", 20}, {"track.test", 5}}));
  EXPECT_EQ(d.ByList, (std::vector<Named>{{"list 2001", 20}, {"Trackers", 5}}));
  EXPECT_FALSE(d.WindowFrom.IsZero());
  EXPECT_EQ(d.Groups.size(), lists::Groups().size());
}

TEST_F(DashboardTest, CountsOf) {
  const struct {
    uint64_t total, blocked;
    double rate;
  } cases[] = {{200, 25, 12.5}, {0, 0, 0}, {4, 4, 100}};
  for (const auto& tc : cases) EXPECT_DOUBLE_EQ(countsOf(tc.total, tc.blocked).BlockRate, tc.rate);
}

TEST_F(DashboardTest, StatisticsWarnings) {
  WriteStats();
  struct Case {
    const char* name;
    config::Config settings;
    std::string warning;
    bool counts, lists;
  };
  const Case cases[] = {
      {"statistics off", Settings(false), "statistics are turned off, so there is nothing to show here", false, false},
      {"query log off", Settings(true, false), "the query log is off, so per-domain figures are unavailable", true,
       false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Store(tc.settings);
    const Dashboard d = GetDashboard(Api());
    EXPECT_EQ(d.Warnings, std::vector<std::string>{tc.warning});
    EXPECT_EQ(d.Window.Total > 0, tc.counts);
    EXPECT_EQ(!d.Activity.empty(), tc.counts);
    EXPECT_EQ(!d.TopBlocked.empty(), tc.lists);
    EXPECT_EQ(!d.ByList.empty(), tc.lists);
    // Everything else is still there.
    EXPECT_EQ(d.Groups.size(), lists::Groups().size());
    EXPECT_EQ(d.SafeSearch, safeSearchWords(tc.settings.SafeSearch));
    EXPECT_FALSE(d.Service.State.empty());
    EXPECT_EQ(d.Protection.Layers.size(), 5u);
  }
}

TEST_F(DashboardTest, UnreadableStatistics) {
  WriteStats();
  ASSERT_TRUE(guard::MakePrivate(DB()));
  struct Case {
    const char* name;
    bool private_;
    std::string warning;
  };
  const Case cases[] = {
      {"kept private", true,
       "the query log is kept private to administrators, so this interface cannot read it. Run Brisel as an "
       "administrator to see the statistics, or turn that off under Settings, in What is recorded."},
      {"not kept private", false, "statistics could not be read: opening the statistics database: "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    config::Config c = Settings();
    c.Statistics.Private = tc.private_;
    script::SetIdentity(script::Identity::kElevated);
    Store(c);
    script::SetIdentity(script::Identity::kStandardUser, "alice");
    const Dashboard d = GetDashboard(Api());
    ASSERT_EQ(d.Warnings.size(), 1u);
    EXPECT_TRUE(HasPrefix(d.Warnings[0], tc.warning)) << d.Warnings[0];
    EXPECT_EQ(d.Window.Total, 0u);
  }
  // An administrator reads it.
  script::SetIdentity(script::Identity::kElevated);
  EXPECT_EQ(GetDashboard(Api()).Window.Total, 200u);
}

TEST_F(DashboardTest, DamagedSettingsWarnFirstAndUseTheDefaults) {
  Store(Settings());
  ASSERT_TRUE(WriteFileAtomic(settings_, "{ not json"));
  const Dashboard d = GetDashboard(Api());
  ASSERT_FALSE(d.Warnings.empty());
  EXPECT_TRUE(HasPrefix(d.Warnings[0], "settings file could not be read: ")) << d.Warnings[0];
  EXPECT_TRUE(d.Settings == config::Default());
}

TEST_F(DashboardTest, UnfilteredWhenTheAdaptersAreNotPointedHere) {
  config::Config c = Settings(false);
  c.SystemDNS.Apply = true;
  Store(c);
  // A fresh machine's Ethernet adapter asks its DHCP servers.
  Dashboard d = GetDashboard(Api());
  EXPECT_TRUE(d.Unfiltered);
  EXPECT_TRUE(Has(d.Warnings, "settings ask Brisel to be this machine's resolver, but the network adapters are "
                              "not pointed at it"));
  const std::vector<script::AdapterSetup> adapters = script::Adapters().value();
  for (script::AdapterSetup a : adapters) {
    if (!a.up || a.type == 24) continue;
    a.static_v4 = {"127.0.0.1"};
    ASSERT_TRUE(script::PutAdapter(a));
  }
  d = GetDashboard(Api());
  EXPECT_FALSE(d.Unfiltered);
  EXPECT_FALSE(Has(d.Warnings, "settings ask Brisel"));
  // Not asked for, not warned about.
  Store(Settings(false));
  EXPECT_FALSE(GetDashboard(Api()).Unfiltered);
}

TEST(RetiredWarning, WithAndWithoutSuccessor) {
  providers::Provider old, next;
  old.Name = "Old DNS";
  old.Note = "it closed in 2025";
  old.Retired = true;
  next.Name = "Next DNS";
  EXPECT_EQ(retiredWarning(old, &next),
            "the upstream resolver Old DNS is retired: it closed in 2025 Pick Next DNS on the Settings screen.");
  EXPECT_EQ(retiredWarning(old, nullptr), "the upstream resolver Old DNS is retired: it closed in 2025");
  EXPECT_EQ(retiredWarning(next, nullptr), "");
}

TEST_F(DashboardTest, RetiredProviderOfTheSettings) {
  config::Config c = Settings(false);
  c.Upstream.Provider = "google";
  Store(c);
  const Dashboard d = GetDashboard(Api());
  const auto google = providers::ByID("google").value();
  const auto next = providers::ByID(google.Successor).value();
  EXPECT_EQ(d.Warnings.front(), retiredWarning(google, &next));
  EXPECT_NE(d.Warnings.front().find(" Pick " + next.Name + " on the Settings screen."), std::string::npos);
}

// A hard moment blocks all the time the groups a plan names for its
// windows: the groups card says so, as the plans in the same answer do.
TEST_F(DashboardTest, GroupsAsAHardMomentEnforcesThem) {
  const auto& all = lists::Groups();
  ASSERT_GE(all.size(), 3u);
  config::Config c = Settings(false);
  c.Filtering.Groups = {all[0].ID};
  config::Plan games;
  games.ID = "games";
  games.Name = "Games";
  games.On = true;
  games.Groups = {all[2].ID};
  games.When = "block_during";
  games.Windows = {config::ScheduleWindow{{"tue"}, "07:30", "17:00"}};
  c.Plans.push_back(games);
  const Time wednesday = Time::UTC(2026, 12, 16, 9, 0);
  FixedClock clock(wednesday);
  for (bool moment : {false, true}) {
    SCOPED_TRACE(moment ? "in a hard moment" : "outside one");
    c.Protection.HardMomentUntil = moment ? wednesday + Hour * 2 : Time();
    Store(c);
    const Dashboard d = GetDashboard(Api(Second * 90, &clock));
    ASSERT_EQ(d.Plans.size(), 1u);
    EXPECT_EQ(d.Plans[0].BlockingNow, moment);
    const GroupState& g = d.Groups[2];
    EXPECT_EQ(g.BlockingNow, moment) << "what the engine enforces";
    EXPECT_EQ(g.Scheduled, !moment) << "no window opens during the moment";
    EXPECT_TRUE(d.Groups[0].BlockingNow);
  }
}

TEST_F(DashboardTest, ScheduledGroups) {
  const char* zone = std::getenv("TZ");
  const std::string saved = zone ? zone : "";
  setenv("TZ", "UTC", 1);
  tzset();
  const auto& all = lists::Groups();
  ASSERT_GE(all.size(), 3u);
  config::Config c = Settings(false);
  c.Filtering.Groups = {all[0].ID};
  // all[1] blocks on Tuesdays from 07:30 to 17:00 and is not switched on.
  config::ScheduleEntry tuesday;
  tuesday.Group = all[1].ID;
  tuesday.Mode = "block_during";
  tuesday.Windows = {config::ScheduleWindow{{"tue"}, "07:30", "17:00"}};
  c.Schedules.push_back(tuesday);
  Store(c);
  struct Case {
    const char* name;
    Time at;
    bool blocking;
    std::string next;
  };
  const Case cases[] = {
      {"Tuesday before the window", Time::UTC(2026, 12, 15, 6, 0), false, "Tue 07:30"},
      {"inside it", Time::UTC(2026, 12, 15, 8, 0), true, "Tue 17:00"},
      {"Monday evening", Time::UTC(2026, 12, 14, 20, 0), false, "Tue 07:30"},
      {"Wednesday: no change within a day", Time::UTC(2026, 12, 16, 9, 0), false, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    FixedClock clock(tc.at);
    const Dashboard d = GetDashboard(Api(Second * 90, &clock));
    ASSERT_EQ(d.Groups.size(), all.size());
    EXPECT_TRUE(d.Groups[0].Enabled && d.Groups[0].BlockingNow && !d.Groups[0].Scheduled);
    EXPECT_TRUE(d.Groups[0].NextChange.empty());
    EXPECT_FALSE(d.Groups[1].Enabled);
    EXPECT_TRUE(d.Groups[1].Scheduled);
    EXPECT_EQ(d.Groups[1].BlockingNow, tc.blocking);
    EXPECT_EQ(d.Groups[1].NextChange, tc.next);
    EXPECT_FALSE(d.Groups[2].Enabled || d.Groups[2].BlockingNow || d.Groups[2].Scheduled);
  }
  if (zone) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(BlockGroup, Table) {
  const auto& groups = lists::Groups();
  ASSERT_FALSE(groups.empty());
  struct Case {
    int64_t list;
    std::string want;
  };
  std::vector<Case> cases = {{1000, ""}, {1100, ""}, {1150, ""}, {1199, ""}, {310, "security"},
                             {311, "security"}, {2003, "custom"}, {1001, "custom"}, {0, "custom"}};
  for (const auto& [id, group] : lists::GroupOfListIDs()) {
    if (id < 1000) {
      cases.push_back({id, group});
      break;
    }
  }
  for (const Case& tc : cases) EXPECT_EQ(blockGroup(tc.list), tc.want) << tc.list;
}

TEST_F(DashboardTest, RecentAndBlockedSince) {
  Store(Settings());
  WriteStats();
  const API api = Api();
  auto recent = RecentQueries(api, Context::Background(), 3);
  ASSERT_TRUE(recent) << recent.error().Message();
  ASSERT_EQ(recent->size(), 3u);
  EXPECT_EQ(recent->front().Domain, "old.test");  // the last written
  auto blocked = BlockedSince(api, Context::Background(), Time::Now() - Hour * 3 - Minute);
  ASSERT_TRUE(blocked) << blocked.error().Message();
  ASSERT_EQ(blocked->size(), 20u);
  EXPECT_EQ(blocked->front().domain, "<b>ads</b>.test");
  EXPECT_EQ(blocked->front().group, "custom");
  auto none = BlockedSince(api, Context::Background(), Time::Now());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(DashboardTest, ReadsOfAMissingDatabaseFail) {
  const API api = Api();
  auto recent = RecentQueries(api, Context::Background(), 3);
  ASSERT_FALSE(recent);
  EXPECT_TRUE(HasPrefix(recent.error().Message(), "opening the statistics database: ")) << recent.error().Message();
  auto blocked = BlockedSince(api, Context::Background(), Time());
  ASSERT_FALSE(blocked);
}

}  // namespace
}  // namespace brisel::uiapi
