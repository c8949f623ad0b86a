// The statistics' bound methods: the dashboard record's lists and left-out
// fields as the page reads them, and the activity list's rows.
#include <cstdlib>

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "cmd/brisel/methods_fixture.h"
#include "cmd/brisel/records.h"
#include "internal/config/plans.h"
#include "internal/configfile/store.h"
#include "internal/store/store.h"

namespace brisel::ui {
namespace {

TEST(QueryRow, Fields) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    const char* name;
    Duration elapsed;
    int64_t repeats;
    std::string wantElapsed;
    int64_t wantRepeats;
  };
  const Case cases[] = {
      {"fraction dropped", Microsecond * 2400, 0, "2 ms", 1},
      {"under a millisecond", Microsecond * 999, 0, "0 ms", 1},
      {"folded repeats count the row", Millisecond * 35, 4, "35 ms", 5},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    store::Entry e;
    e.Time = Time::UTC(2026, 12, 15, 7, 5, 9, 500'000'000);
    e.Domain = "<img src=x>.test";
    e.Action = "block";
    e.List = "List <b>";
    e.Client = "127.0.0.1";
    e.Elapsed = tc.elapsed;
    e.Repeats = tc.repeats;
    const Json row = QueryRow::Of(e);
    EXPECT_EQ(row, (Json{{"time", "07:05:09"},
                         {"domain", "<img src=x>.test"},
                         {"action", "block"},
                         {"list", "List <b>"},
                         {"client", "127.0.0.1"},
                         {"elapsed", tc.wantElapsed},
                         {"repeats", tc.wantRepeats}}));
  }
  unsetenv("TZ");
  tzset();
}

TEST_F(MethodsTest, DashboardListsAreNeverNull) {
  config::Config c = config::Default();
  c.Statistics.Enabled = false;
  ASSERT_TRUE(config::Save(settings_, c));
  const Json d = Call("Dashboard", Json::array());
  for (const char* key : {"topBlocked", "byList", "activity", "warnings", "groups", "plans"}) {
    EXPECT_TRUE(d[key].is_array()) << key << ": " << d[key];
  }
  EXPECT_EQ(d["window"], (Json{{"total", 0}, {"blocked", 0}, {"allowed", 0}, {"blockRate", 0.0}}));
  EXPECT_FALSE(d.contains("allowAlso")) << "left out when empty";
  EXPECT_FALSE(d.contains("unfiltered")) << "left out when false";
  EXPECT_TRUE(d["account"].contains("name") && d["account"].contains("admin"));
  EXPECT_TRUE(d["windowFrom"].is_string());
}

TEST_F(MethodsTest, RecentQueries) {
  // No database yet: the read's error reaches the page.
  auto missing = methods_["RecentQueries"](Json{{"count", 5}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("opening the statistics database"), std::string::npos);

  auto s = store::Store::Open({.Path = api_->DatabasePath()}).value();
  for (int i = 0; i < 12; i++) {
    decision::Event e;
    e.Time = Time::Now() - Minute * (12 - i);
    e.Domain = fmt::format("n{}.test", i);
    e.Action = "none";
    s->Record(e);
  }
  ASSERT_TRUE(s->Close());
  const struct {
    Json args;
    size_t want;
  } cases[] = {{Json{{"count", 3}}, 3}, {Json{{"count", 0}}, 10}, {Json::object(), 10}, {Json::array(), 10},
               {Json{{"count", 1e12}}, 12}};
  for (const auto& tc : cases) {
    const Json rows = Call("RecentQueries", tc.args);
    ASSERT_EQ(rows.size(), tc.want) << tc.args;
    EXPECT_EQ(rows[0]["domain"], "n11.test");
  }
  // A count that is not a number is refused by its name, not read as none.
  auto text = methods_["RecentQueries"](Json{{"count", "x"}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(), "count in the call to RecentQueries was sent as text; it should be a whole number");
}

// A plan that blocks a recovery tool while the switch that allows it is
// off: the save's refusal names the switch, not a setting's path or a flag.
TEST_F(MethodsTest, ARecoveryToolRefusalNamesTheSwitch) {
  config::Config c = config::Default();
  ASSERT_TRUE(config::Save(settings_, c));
  config::Plan p;
  p.ID = "evenings";
  p.Name = "Evenings";
  p.On = true;
  p.Apps = {"cmd.exe"};
  c.Plans.push_back(p);
  const Json saved = Call("SaveSettings", Json{{"settings", config::ToJSON(c)}, {"password", ""}, {"base", config::ToJSON(Stored())}});
  EXPECT_EQ(saved["ok"], false);
  EXPECT_EQ(saved["error"],
            "Blocking cmd.exe would take away a tool needed to undo a block. To block it anyway, turn on \u201cAllow "
            "blocking Command Prompt, PowerShell, Registry Editor and Task Manager\u201d under Recovery tools on the "
            "Apps screen.");
}

}  // namespace
}  // namespace brisel::ui

namespace brisel::ui {
namespace {

// Every list the blocking screens rely on is [] on a fresh machine, never
// null; the checks answer text.
TEST_F(MethodsTest, BlockingListsAreNeverNull) {
  ASSERT_TRUE(config::Save(settings_, config::Default()));
  const struct {
    const char* method;
    std::vector<const char*> lists;
  } cases[] = {
      {"Apps", {"rules", "inForce", "critical", "needsConfirmation", "methods"}},
      {"Paths", {"rules", "inForce", "refused", "audiences"}},
      {"Extensions", {"rules", "states"}},
      {"BrowserLock", {"allow", "browsers", "supported", "recent"}},
  };
  for (const auto& tc : cases) {
    const Json v = Call(tc.method, Json::array());
    for (const char* key : tc.lists) EXPECT_TRUE(v[key].is_array()) << tc.method << "." << key << ": " << v[key];
    EXPECT_FALSE(v.contains("warning")) << v["warning"];
  }
  EXPECT_TRUE(Call("RunningApps", Json::array()).is_array());
  EXPECT_EQ(Call("InstalledApps", Json::array()), Json::array());
  EXPECT_EQ(Call("Limits", Json::array()), (Json{{"inForce", false}, {"measuring", false}, {"statuses", Json::array()}}));
  EXPECT_EQ(Call("CheckBrowserException", Json{{"name", "notes.exe"}}), "");
  EXPECT_EQ(Call("CheckPath", Json{{"path", ""}}), "no path given");
  EXPECT_EQ(Call("CheckApp", Json{{"rule", Json{{"exe", "cmd.exe"}, {"methods", {"launch"}}}}, {"confirmed", true}}), "");
  const Json rules = Call("CheckRules", Json{{"lines", Json::array({"title/x", " <b>.test"})}});
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_TRUE(rules[0]["title"]);
  EXPECT_EQ(rules[1]["text"], " <b>.test") << "the line as given";
}

}  // namespace
}  // namespace brisel::ui
