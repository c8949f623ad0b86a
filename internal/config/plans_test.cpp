#include "internal/config/plans.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/config/config.h"
#include "internal/config/testing_config.h"
#include "internal/testsupport/result.h"

namespace brisel::config {
namespace {

using testing::Mon;

class PlansTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Paris", 1);
    tzset();
  }
};

const std::vector<std::string> kWorkDays = {"mon", "tue", "wed", "thu", "fri"};

Plan MakePlan(std::string id, std::string when, std::vector<ScheduleWindow> windows = {}) {
  Plan p;
  p.ID = id;
  p.Name = "Plan " + id;
  p.On = true;
  p.When = std::move(when);
  p.Windows = std::move(windows);
  return p;
}

Plan Office(std::string id, std::string when = "block_during") {
  return MakePlan(std::move(id), std::move(when), {{kWorkDays, "09:00", "17:00"}});
}

Time Fri(int h, int m) { return Time::Local(2026, 1, 9, h, m); }

TEST_F(PlansTest, BlockingAtAndNextChange) {
  Plan off = MakePlan("off", "always");
  off.On = false;
  struct Case {
    std::string name;
    Plan plan;
    Time at;
    bool blocking;
    std::optional<Time> next;
  };
  const std::vector<Case> cases = {
      {"always", MakePlan("a", "always"), Mon(3, 0), true, std::nullopt},
      {"empty when is always", MakePlan("a", "", {{{}, "09:00", "10:00"}}), Mon(3, 0), true,
       std::nullopt},
      {"off never blocks", off, Mon(3, 0), false, std::nullopt},
      {"inside office hours", Office("o"), Mon(10, 0), true, Mon(17, 0)},
      {"end excluded", Office("o"), Mon(17, 0), false, Time::Local(2026, 1, 6, 9, 0)},
      {"half a minute before the end", Office("o"), Mon(16, 59, 30), true, Mon(17, 0)},
      {"friday evening: monday is too far", Office("o"), Fri(18, 0), false, std::nullopt},
      {"allow_during before", Office("o", "allow_during"), Mon(8, 59), true, Mon(9, 0)},
      {"allow_during at the end", Office("o", "allow_during"), Mon(17, 0), true,
       Time::Local(2026, 1, 6, 9, 0)},
      {"allow_during inside", Office("o", "allow_during"), Mon(10, 0), false, Mon(17, 0)},
      {"capital Always is no mode", Office("o", "Always"), Mon(10, 0), false, std::nullopt},
      {"bad window never blocks", MakePlan("b", "block_during", {{{}, "9", "17:00"}}), Mon(10, 0),
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.plan.BlockingAt(c.at), c.blocking);
    EXPECT_EQ(c.plan.NextChange(c.at), c.next);
  }
}

TEST_F(PlansTest, PlansBlockingNowAndTheirApps) {
  Config c = Default();
  Plan a = Office("work");
  a.Apps = {"steam.exe", "discord.exe"};
  Plan b = MakePlan("evening", "block_during", {{{}, "18:00", "23:00"}});
  b.Apps = {"steam.exe"};
  Plan d = MakePlan("always", "always");
  d.Apps = {"zork.exe", "steam.exe"};
  Plan off = MakePlan("off", "always");
  off.On = false;
  off.Apps = {"chess.exe"};
  c.Plans = {a, b, d, off};

  EXPECT_EQ(PlansOn(c).size(), 3u);
  EXPECT_EQ(PlansOn(c)[2].ID, "always");
  struct Case {
    std::string name;
    Time at;
    std::vector<std::string> ids, apps;
  };
  const std::vector<Case> cases = {
      {"office hours", Mon(10, 0), {"work", "always"}, {"discord.exe", "steam.exe", "zork.exe"}},
      {"evening", Mon(19, 0), {"evening", "always"}, {"steam.exe", "zork.exe"}},
      {"night", Mon(3, 0), {"always"}, {"steam.exe", "zork.exe"}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    EXPECT_EQ(PlansBlockingAt(c, cs.at), cs.ids);
    EXPECT_EQ(PlanAppsAt(c, cs.at), cs.apps);
  }
}

TEST_F(PlansTest, SiteLists) {
  Config c = Default();
  Plan p0 = Office("p0");
  p0.On = false;
  p0.Sites = {"off.example"};
  Plan p1 = Office("p1");
  p1.Name = "Evenings";
  p1.Sites = {"youtube.com", "twitch.tv"};
  Plan p2 = Office("p2");
  p2.Groups = {"social"};
  c.Plans = {p0, p1, p2};

  std::vector<PlanSites> lists = PlanSiteLists(c);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].ListID, 1101);
  EXPECT_EQ(lists[0].Group, "plan-1");
  EXPECT_EQ(lists[0].Name, "Plan: Evenings");
  EXPECT_EQ(lists[0].Rules(), (std::pair<std::string, int>{"||youtube.com^\n||twitch.tv^\n", 2}));
  EXPECT_EQ(PlanGroup(7), "plan-7");
}

TEST_F(PlansTest, ChangeTests) {
  Config base = Default();
  Plan withSites = Office("a");
  withSites.Sites = {"youtube.com"};
  Plan groupsOnly = Office("b");
  groupsOnly.Groups = {"games"};
  base.Plans = {withSites, groupsOnly};
  auto edit = [&](auto change) {
    Config c = base;
    change(c.Plans);
    return c;
  };
  struct Case {
    std::string name;
    Config other;
    bool plans, sites;
  };
  const std::vector<Case> cases = {
      {"same", base, false, false},
      {"renamed with sites", edit([](auto& p) { p[0].Name = "New"; }), true, true},
      {"renamed without sites", edit([](auto& p) { p[1].Name = "New"; }), true, false},
      {"reordered", edit([](auto& p) { std::swap(p[0], p[1]); }), true, true},
      {"days reordered", edit([](auto& p) { std::swap(p[0].Windows[0].Days[0], p[0].Windows[0].Days[1]); }),
       true, false},
      {"site added", edit([](auto& p) { p[0].Sites.push_back("twitch.tv"); }), true, true},
      {"switched off", edit([](auto& p) { p[0].On = false; }), true, true},
      {"app added", edit([](auto& p) { p[1].Apps = {"steam.exe"}; }), true, false},
      {"removed", edit([](auto& p) { p.pop_back(); }), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlansChanged(base, c.other), c.plans);
    EXPECT_EQ(PlansChanged(c.other, base), c.plans);
    EXPECT_EQ(planSitesChanged(base, c.other), c.sites);
  }
}

TEST_F(PlansTest, Validate) {
  auto one = [](auto change) {
    Config c = Default();
    Plan p = Office("work");
    p.Groups = {"social"};
    p.Sites = {"youtube.com"};
    p.Apps = {"steam.exe"};
    change(p);
    c.Plans = {p};
    return c;
  };
  Config many = Default();
  for (int i = 0; i < 51; ++i) many.Plans.push_back(MakePlan("p" + std::to_string(i), "always"));
  Config fifty = many;
  fifty.Plans.pop_back();
  Config twice = Default();
  twice.Plans = {MakePlan("a", "always"), MakePlan("a", "always")};
  struct Case {
    std::string name;
    Config config;
    std::string err;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"valid", one([](Plan&) {}), ""},
      {"fifty", fifty, ""},
      {"always with bad windows", one([](Plan& p) { p.When = "always"; p.Windows = {{{}, "x", "y"}}; }), ""},
      {"51 plans", many, "plans: at most 50, not 51"},
      {"empty id", one([](Plan& p) { p.ID = ""; }),
       "plans[0].id: want letters, digits and dashes, got \"\""},
      {"41-byte id", one([](Plan& p) { p.ID = std::string(41, 'a'); }),
       "plans[0].id: want letters, digits and dashes, got \"" + std::string(41, 'a') + "\""},
      {"underscore", one([](Plan& p) { p.ID = "my_plan"; }),
       "plans[0].id: want letters, digits and dashes, got \"my_plan\""},
      {"id twice", twice, "plans[1].id: \"a\" is used twice"},
      {"blank name", one([](Plan& p) { p.Name = "   "; }),
       "plans[0].name: want a name of up to 60 characters"},
      {"61-byte name", one([](Plan& p) { p.Name = std::string(61, 'n'); }),
       "plans[0].name: want a name of up to 60 characters"},
      {"501 things", one([](Plan& p) { p.Sites.assign(500, "youtube.com"); }),
       "plans[0]: at most 500 things to block"},
      {"unknown group", one([](Plan& p) { p.Groups = {"social", "Games"}; }),
       "plans[0].groups: unknown group \"Games\""},
      {"site with trailing dot", one([](Plan& p) { p.Sites = {"youtube.com."}; }),
       "plans[0].sites: want a bare domain such as youtube.com, got \"youtube.com.\""},
      {"empty site", one([](Plan& p) { p.Sites = {""}; }),
       "plans[0].sites: want a bare domain such as youtube.com, got \"\""},
      {"app as a path", one([](Plan& p) { p.Apps = {"C:\\steam.exe"}; }),
       "plans[0].apps: want an executable name such as steam.exe, got \"C:\\\\steam.exe\""},
      {"app in capitals", one([](Plan& p) { p.Apps = {"Steam.exe"}; }),
       "plans[0].apps: want an executable name such as steam.exe, got \"Steam.exe\""},
      {"recovery tool", one([](Plan& p) { p.Apps = {"cmd.exe"}; }),
       "plans[0].apps: blocking cmd.exe would remove a tool needed to undo this; pass the "
       "confirmation flag if that is really what you want"},
      {"empty app", one([](Plan& p) { p.Apps = {""}; }),
       "plans[0].apps: a rule needs an executable name or path"},
      {"times without windows", one([](Plan& p) { p.Windows.clear(); }),
       "plans[0]: a plan with times needs at least one"},
      {"capital Always", one([](Plan& p) { p.When = "Always"; }),
       "plans[0]: unknown schedule mode \"Always\": want block_during or allow_during"},
      {"bad window", one([](Plan& p) { p.Windows.push_back({{"Funday"}, "09:00", "10:00"}); }),
       "plans[0]: schedule for \"plan\" window 1: unknown weekday \"Funday\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = validatePlans(c.config);
    testsupport::ExpectOkOrError(st, c.err);
  }
}

TEST_F(PlansTest, WeekOf) {
  Config c = Default();
  Plan forty = Office("forty");  // Monday to Friday, 8 hours: 160 quarter hours
  forty.Sites = {"youtube.com"};
  forty.Apps = {"steam.exe"};
  Plan evenings = MakePlan("evenings", "block_during", {{{}, "22:00", "02:00"}});  // 4h a day
  evenings.Sites = {"youtube.com", "twitch.tv"};
  Plan always = MakePlan("always", "always");
  always.Sites = {"reddit.com"};
  c.Plans = {forty, evenings, always};
  c.Filtering.Block = {"blocked.example"};
  apprules::Rule launch;
  launch.Exe = "Game.exe";
  launch.Methods = {"launch"};
  apprules::Rule network;
  network.Exe = "net.exe";
  c.Apps.Rules = {launch, network};

  auto sites = weekOf(c, BlockKind::Sites);
  auto apps = weekOf(c, BlockKind::Apps);
  EXPECT_EQ(SampleWeekStart(), Time::Local(2026, 1, 5));
  EXPECT_EQ(sites("youtube.com"), 160 + 7 * 16 - 0);  // the two plans do not overlap
  EXPECT_EQ(sites("twitch.tv"), 7 * 16);
  EXPECT_EQ(sites("reddit.com"), 672);
  EXPECT_EQ(sites("blocked.example"), 672);
  EXPECT_EQ(sites("nowhere.example"), 0);
  EXPECT_EQ(apps("steam.exe"), 160);
  EXPECT_EQ(apps("game.exe"), 672);  // a launch rule, matched in normal form
  EXPECT_EQ(apps("net.exe"), 0);     // a network block is no launch block
  c.Apps.Enabled = false;
  EXPECT_EQ(weekOf(c, BlockKind::Apps)("game.exe"), 0);
}

TEST_F(PlansTest, WeakerPlans) {
  Config old_config = Default();
  Plan forty = Office("forty");
  forty.Sites = {"youtube.com", "twitch.tv"};
  forty.Apps = {"steam.exe"};
  Plan twenty = MakePlan("twenty", "block_during", {{kWorkDays, "09:00", "13:00"}});
  Plan off = MakePlan("off", "always");
  off.On = false;
  off.Sites = {"reddit.com"};
  old_config.Plans = {forty, twenty, off};
  auto edit = [&](auto change) {
    Config c = old_config;
    change(c);
    return c;
  };
  struct Case {
    std::string name;
    Config new_config;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"unchanged", old_config, {}},
      {"moved to a plan of half the hours", edit([](Config& c) {
         c.Plans[0].Sites = {"twitch.tv"};
         c.Plans[1].Sites = {"youtube.com"};
       }),
       {"\"youtube.com\" now blocked 20h0m0s less per week by its plans"}},
      {"removed from every plan", edit([](Config& c) { c.Plans[0].Sites = {"twitch.tv"}; }),
       {"\"youtube.com\" no longer blocked by a plan"}},
      {"moved to the block list", edit([](Config& c) {
         c.Plans[0].Sites = {"twitch.tv"};
         c.Filtering.Block = {"youtube.com"};
       }),
       {}},
      {"plan switched off", edit([](Config& c) { c.Plans[0].On = false; }),
       {"\"youtube.com\" no longer blocked by a plan", "\"twitch.tv\" no longer blocked by a plan",
        "\"steam.exe\" no longer blocked by a plan"}},
      {"program moved to a launch block", edit([](Config& c) {
         c.Plans[0].Apps.clear();
         apprules::Rule r;
         r.Exe = "steam.exe";
         r.Methods = {"launch"};
         c.Apps.Rules = {r};
       }),
       {}},
      {"window shortened by an hour", edit([](Config& c) { c.Plans[0].Windows[0].End = "16:00"; }),
       {"\"youtube.com\" now blocked 5h0m0s less per week by its plans",
        "\"twitch.tv\" now blocked 5h0m0s less per week by its plans",
        "\"steam.exe\" now blocked 5h0m0s less per week by its plans"}},
      {"off plan switched on and more added", edit([](Config& c) {
         c.Plans[2].On = true;
         c.Plans[1].Sites = {"news.example"};
       }),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(weakerPlans(old_config, c.new_config), c.want);
  }
}

TEST_F(PlansTest, JSON) {
  Plan p = Office("work");
  p.Name = "Work";
  p.Sites = {"youtube.com"};
  EXPECT_EQ(ToJSON(p).dump(),
            R"({"id":"work","name":"Work","on":true,"sites":["youtube.com"],"when":"block_during",)"
            R"("windows":[{"days":["mon","tue","wed","thu","fri"],"start":"09:00","end":"17:00"}]})");
  Plan bare;
  EXPECT_EQ(ToJSON(bare).dump(), R"({"id":"","name":"","on":false,"when":""})");
  Plan back;
  ASSERT_TRUE(FromJSON(ToJSON(p), "plans[0]", &back));
  EXPECT_EQ(back, p);
  Status st = FromJSON(Json::parse(R"({"on":"yes"})"), "plans[3]", &back);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "plans[3].on: want true or false, got a string");
}

}  // namespace
}  // namespace brisel::config
