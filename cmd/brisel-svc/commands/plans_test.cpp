// The plan and schedule commands: the texts at fixed moments, and the built
// brisel-svc switching and asking about plans on a simulated machine.
#include "cmd/brisel-svc/commands/plans.h"

#include <regex>

#include "cmd/brisel-svc/cmd_test_util.h"
#include "internal/config/pending.h"
#include "internal/config/hardmoment.h"

namespace brisel::svc {
namespace {

using testing::CommandTest;

config::Plan plan(std::string id, std::string name, bool on, std::string when = "always",
                  std::vector<config::ScheduleWindow> windows = {}) {
  config::Plan p;
  p.ID = std::move(id);
  p.Name = std::move(name);
  p.On = on;
  p.When = std::move(when);
  p.Windows = std::move(windows);
  return p;
}

const config::ScheduleWindow kOffice = {{"mon", "tue", "wed", "thu", "fri"}, "09:00", "17:00"};

// Tuesday 6 January 2026 at 08:00 local time.
Time tuesdayAt8() { return Time::Local(2026, 1, 6, 8, 0); }

config::Config threePlans() {
  config::Config c = config::Default();
  config::Plan work = plan("work", "Work", true, "block_during", {kOffice});
  work.Groups = {"social", "video"};
  work.Apps = {"steam.exe"};
  config::Plan evenings = plan("eve", "Evenings", false, "allow_during", {{{}, "18:00", "20:00"}, {{"sat", "sun"}, "10:00", "12:00"}});
  config::Plan always = plan("all", "Always <on>", true);
  always.Sites = {"example.com"};
  c.Plans = {work, evenings, always};
  return c;
}

TEST(PlanTexts, Table) {
  EXPECT_EQ(plansText(tuesdayAt8(), threePlans(), false),
            "\nBlocking plans, at Tue 08:00:\n\n"
            "PLAN         ON     WHEN                                            NOW       BLOCKS\n"
            "Work         true   weekdays 09:00-17:00                            allowed   2 categories, 0 sites, 1 apps\n"
            "Evenings     false  except daily 18:00-20:00; weekends 10:00-12:00  -         0 categories, 0 sites, 0 apps\n"
            "Always <on>  true   always                                          BLOCKING  0 categories, 1 sites, 0 apps\n"
            "\n");
  EXPECT_EQ(plansText(tuesdayAt8(), config::Default(), false),
            "No blocking plans. Make one on the Plans screen in Brisel's window.\n");
  EXPECT_EQ(plansText(tuesdayAt8(), config::Default(), true), "[]\n");
}

TEST(PlanTexts, JSON) {
  Time now = tuesdayAt8();
  EXPECT_EQ(plansText(now, threePlans(), true),
            "[\n"
            "  {\n    \"id\": \"work\",\n    \"name\": \"Work\",\n    \"on\": true,\n    \"running\": true,\n"
            "    \"blocking_now\": false,\n    \"next_change\": \"" + Time::Local(2026, 1, 6, 9, 0).RFC3339() + "\",\n"
            "    \"when\": \"block_during\",\n"
            "    \"windows\": [\n      {\n        \"days\": [\n          \"mon\",\n          \"tue\",\n          \"wed\",\n"
            "          \"thu\",\n          \"fri\"\n        ],\n        \"start\": \"09:00\",\n        \"end\": \"17:00\"\n"
            "      }\n    ],\n"
            "    \"groups\": [\n      \"social\",\n      \"video\"\n    ],\n    \"apps\": [\n      \"steam.exe\"\n    ]\n  },\n"
            "  {\n    \"id\": \"eve\",\n    \"name\": \"Evenings\",\n    \"on\": false,\n    \"running\": false,\n"
            "    \"blocking_now\": false,\n    \"when\": \"allow_during\",\n"
            "    \"windows\": [\n      {\n        \"start\": \"18:00\",\n        \"end\": \"20:00\"\n      },\n"
            "      {\n        \"days\": [\n          \"sat\",\n          \"sun\"\n        ],\n        \"start\": \"10:00\",\n"
            "        \"end\": \"12:00\"\n      }\n    ]\n  },\n"
            "  {\n    \"id\": \"all\",\n    \"name\": \"Always \\u003con\\u003e\",\n    \"on\": true,\n    \"running\": true,\n"
            "    \"blocking_now\": true,\n    \"when\": \"always\",\n    \"sites\": [\n      \"example.com\"\n    ]\n  }\n"
            "]\n");
}

TEST(PlanTexts, Status) {
  config::Config c = threePlans();
  config::Config hard = c;
  hard.Protection.HardMomentUntil = tuesdayAt8() + Hour;
  struct Case {
    std::string name;
    config::Config cfg;
    size_t plan;
    std::string want;
    bool blocking;
  };
  const std::vector<Case> cases = {
      {"off", c, 1, "off", false},
      {"always", c, 2, "blocking", true},
      {"before its window", c, 0, "not blocking now; starts Tue 09:00", false},
      {"hard moment blocks every plan that is on", hard, 0, "blocking", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto [text, blocking] = planStatusText(tuesdayAt8(), k.cfg, k.plan);
    EXPECT_EQ(text, k.want);
    EXPECT_EQ(blocking, k.blocking);
  }
  EXPECT_EQ(planStatusText(Time::Local(2026, 1, 6, 10, 0), c, 0).first, "blocking until Tue 17:00");
}

TEST(PlanTexts, Find) {
  config::Config c = threePlans();
  config::Config twins = c;
  twins.Plans.push_back(plan("work-2", "Work", false));
  struct Case {
    std::string name;
    config::Config cfg;
    std::string query;
    int want;  // -1: the error below
    std::string err;
  };
  const std::vector<Case> cases = {
      {"id", c, "eve", 1, ""},
      {"name in other case with blanks", c, "  work ", 0, ""},
      {"id is exact", c, "EVE", -1, "no plan is called \"EVE\"; the plans are \"Work\", \"Evenings\", \"Always <on>\""},
      {"two of a name", twins, " Work", -1, "more than one plan is called \"Work\"; use its id from -plans instead"},
      {"the id tells twins apart", twins, "work-2", 3, ""},
      {"no plans", config::Default(), "x", -1, "there are no blocking plans; make one on the Plans screen"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto got = findPlan(k.query, k.cfg);
    if (k.want < 0) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), k.err);
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, static_cast<size_t>(k.want));
    }
  }
}

TEST(PlanTexts, Schedule) {
  const std::string closing =
      "\nScheduled groups stay loaded whether or not their window is open;\n"
      "the decision is made per query, so a bedtime starting does not\n"
      "rebuild several million domains.\n";
  auto none = scheduleText(tuesdayAt8(), config::Default(), "/s.json");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none,
            "settings file: /s.json\n\nNo schedules configured.\n\nSchedules go in the settings file, for example:\n"
            "{\n  \"schedules\": [\n    {\n      \"group\": \"games\",\n      \"mode\": \"block_during\",\n"
            "      \"windows\": [\n        {\n          \"start\": \"22:00\",\n          \"end\": \"07:00\"\n        }\n"
            "      ]\n    },\n    {\n      \"group\": \"social\",\n      \"mode\": \"allow_during\",\n"
            "      \"windows\": [\n        {\n          \"days\": [\n            \"mon\",\n            \"tue\",\n"
            "            \"wed\",\n            \"thu\",\n            \"fri\"\n          ],\n"
            "          \"start\": \"18:00\",\n          \"end\": \"20:00\"\n        }\n      ]\n    }\n  ]\n}\n");

  config::Config c = config::Default();
  c.Plans = {plan("p", "P", true)};
  auto plans_only = scheduleText(tuesdayAt8(), c, "/s.json");
  ASSERT_TRUE(plans_only);
  EXPECT_EQ(*plans_only, "settings file: /s.json\n" + plansTable(tuesdayAt8(), c) +
                             "local time:    Tue 08:00\n\nGROUP  MODE  STATE  WINDOWS  NEXT CHANGE\n" + closing);

  config::Config legacy = config::Default();
  legacy.Schedules.push_back({"games", "block_during", {{{}, "22:00", "07:00"}}, {}});
  auto with_entry = scheduleText(tuesdayAt8(), legacy, "/s.json");
  ASSERT_TRUE(with_entry);
  EXPECT_EQ(*with_entry,
            "settings file: /s.json\nlocal time:    Tue 08:00\n\n"
            "GROUP  MODE          STATE    WINDOWS            NEXT CHANGE\n"
            "games  block_during  allowed  daily 22:00-07:00  Tue 22:00\n" + closing);

  legacy.Schedules[0].Mode = "sometimes";
  EXPECT_FALSE(scheduleText(tuesdayAt8(), legacy, "/s.json"));
}

class PlanCommands : public CommandTest {};

TEST_F(PlanCommands, SwitchAndStatus) {
  config::Config c = withPassword();
  c.Plans = {plan("work", "Work", false)};
  c.Plans[0].Sites = {"example.com"};  // so switching it off takes protection away
  c.Protection.UnblockDelay = Hour * 24;
  save(c);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out;
    bool on_after;
  };
  const std::vector<Case> cases = {
      {"status of an off plan", {"-plan-status", "work"}, 9, "off\n", false},
      {"on asks for nothing", {"-plan-on", " WORK "}, 0, "The plan \"Work\" is on.\n", true},
      {"on again", {"-plan-on", "Work"}, 0, "The plan \"Work\" is already on.\n", true},
      {"status of an always plan", {"-plan-status", "Work"}, 0, "blocking\n", true},
      {"off with a wrong password", {"-plan-off", "Work", "-password", "wrong"}, 3, "", true},
      {"off with the password",
       {"-plan-off", "Work", "-password", "correct horse"},
       0,
       "<held>", true},  // waits as the pending change; the file keeps it on
      {"unknown plan", {"-plan-on", "Play"}, 1, "", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = run(k.args);
    EXPECT_EQ(r.Code, k.code) << r.Err;
    if (k.out == "<held>") {
      EXPECT_TRUE(std::regex_match(r.Out, std::regex(testing::HeldNotice(testing::kADay)))) << r.Out;
    } else if (k.code != 3) {
      EXPECT_EQ(r.Out, k.out);
    }
    EXPECT_EQ(load().Plans[0].On, k.on_after);
  }
  auto held = config::LoadPending(config::PendingPath(settings_));
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_FALSE(held->Settings.Plans[0].On) << "switching it off waits as the pending change";
  // With no delay it goes off at once.
  c = load();
  c.Protection.UnblockDelay = Duration();
  save(c);
  ASSERT_EQ(run({"-plan-off", "Work", "-password", "correct horse"}).Code, 0);
  EXPECT_FALSE(load().Plans[0].On);
  auto listed = run({"-plans", "-json"});
  EXPECT_EQ(listed.Code, 0) << listed.Err;
  EXPECT_NE(listed.Out.find("\"blocking_now\": false"), std::string::npos) << listed.Out;
}

}  // namespace
}  // namespace brisel::svc
