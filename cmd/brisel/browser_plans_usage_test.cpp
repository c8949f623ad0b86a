// The Plans and Usage screens in Debian's chromium over the real interface
// (frontend/test/plansusage.mjs), on a machine with a usage record written
// as the tracker writes it, today's time-limit ledger as the engine writes
// it and two programs running: what a person sees at each step, and the
// saves read back by the engine's -show-config. Screenshots in both themes
// under build/cmd/brisel/shots/. Skipped without chromium or Playwright.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/json.h"
#include "internal/configfile/store.h"
#include "internal/limits/limits.h"
#include "internal/platform/folders.h"
#include "internal/platform/registry.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/store/store.h"
#include "internal/usage/store.h"

namespace brisel::ui {
namespace {

constexpr int64_t kMsPerMinute = 60'000;

// An uninstall entry as a setup program writes it, its program file put
// where its icon points.
void PutUninstallEntry(const std::string& id, const std::string& name, const std::string& publisher,
                       const std::string& exe) {
  auto native = platform::ToNativePath(exe);
  ASSERT_TRUE(native);
  ASSERT_TRUE(MakeDirs(DirName(*native)));
  ASSERT_TRUE(WriteFileAtomic(*native, "MZ"));
  auto k = platform::CreateKey(platform::RegRoot::kLocalMachine,
                               std::string(R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\)") + id,
                               platform::key_access::kAllAccess);
  ASSERT_TRUE(k) << k.error().Message();
  ASSERT_TRUE(k->SetValue("DisplayName", platform::RegValue::Sz(name)));
  ASSERT_TRUE(k->SetValue("Publisher", platform::RegValue::Sz(publisher)));
  ASSERT_TRUE(k->SetValue("DisplayIcon", platform::RegValue::Sz(exe)));
}

// Today: 30 minutes in an editor and 20 in a browser, 10 of them on one
// site; two days ago: 11 minutes of a game.
void WriteUsageRecord(const std::string& db) {
  auto s = usage::Store::Open(db, false);
  ASSERT_TRUE(s) << s.error().Message();
  const Time now = Time::Now().Truncate(Hour);
  const Time before = (Time::Now() - Hour * 48).Truncate(Hour);
  const std::vector<usage::Entry> rows = {
      {{now, "app", "editor.exe"}, {30 * kMsPerMinute, 4}},
      {{now, "app", "chrome.exe"}, {20 * kMsPerMinute, 3}},
      {{now, "site", "video.example"}, {10 * kMsPerMinute, 2}},
      {{before, "app", "game.exe"}, {11 * kMsPerMinute, 1}},
  };
  ASSERT_TRUE((*s)->Add(Context::Background(), rows));
  ASSERT_TRUE((*s)->SeeApps(Context::Background(), {{"editor.exe", "Editor", R"(C:\Program Files\Editor\editor.exe)"}},
                            Time::Now()));
}

// The engine's query log of the last few minutes: one site reached five
// times, another kept away four times.
void WriteQueryLogRows(const std::string& path) {
  auto s = store::Store::Open({.Path = path});
  ASSERT_TRUE(s) << s.error().Message();
  const Time now = Time::Now();
  auto event = [&](int i, const char* domain, const char* action) {
    decision::Event e;
    e.Time = now - Second * (20 * i + 1);
    e.Domain = domain;
    e.Action = std::string(action);
    e.Client = "127.0.0.1";
    e.QType = 1;
    (*s)->Record(e);
  };
  for (int i = 0; i < 5; i++) event(i, "news.test", "none");
  for (int i = 0; i < 4; i++) event(i, "held.test", "block");
  ASSERT_TRUE((*s)->Close());
}

// A 45-minute limit with 4 minutes 59 seconds left, measured just now.
config::Config LimitedSettings() {
  config::Config c = ReadySettings();
  c.Usage.Apps = true;
  c.Usage.Sites = true;
  config::TimeLimit game;
  game.Exe = "game.exe";
  game.Label = "Game";
  game.Weekdays = game.Weekend = 45;
  c.Limits.Enabled = true;
  c.Limits.Rules = {game};
  return c;
}

void WriteLimitLedger(const std::string& dir) {
  limits::Ledger l;
  l.Day = Time::Now().Day();
  l.Used = {{"game.exe", (45 * 60 - 299) * 1000}};
  // Ahead of the clock counts as fresh for the whole run.
  l.Measuring = Time::Now() + Hour;
  ASSERT_TRUE(limits::Write(dir, l));
}

// The settings the engine reads, from its -show-config.
Json EngineShownConfig(const std::string& root, const std::string& settings) {
  auto r = svc::testing::RunProgram({svc::testing::SvcBinary(), "-show-config", "-config", settings}, root);
  EXPECT_EQ(r.Code, 0) << r.Err;
  auto j = ParseJSON(r.Out.substr(std::min(r.Out.find('{'), r.Out.size())));
  EXPECT_TRUE(j) << r.Out;
  return j ? *j : Json();
}

TEST(UiBrowserPlansUsage, PlansAndUsageAsAPersonUsesThem) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-plans-usage");
  const std::string settings = config::DefaultPath().value();
  ASSERT_TRUE(config::Save(settings, LimitedSettings()));
  WriteLimitLedger(DirName(settings));
  WriteQueryLogRows(JoinPath(DirName(settings), "brisel.db"));
  const std::string db = tmp.Path("usage.db");
  WriteUsageRecord(db);
  PutUninstallEntry("editor", "Editor", "<img src=x onerror=alert(1)>Makers & Co",
                    R"(C:\Program Files\Editor\editor.exe)");
  PutUninstallEntry("shell", "<b>Command</b> Prompt", "Shell", R"(C:\Program Files\Shell\cmd.exe)");

  RunningUI ui({kUi, "-usage-db", db}, machine.Root(), tmp.Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  std::filesystem::create_directories(kShots);
  int status = 0;
  const std::string got = dnstest::RunCommand(
      {"node", kTests + "/plansusage.mjs", CompactJSON(Json{{"url", ui.URL()}, {"shots", kShots}})}, &status);
  auto parsed = ParseJSON(got);
  ASSERT_TRUE(parsed && parsed->is_object()) << got;
  const Json& r = *parsed;
  ASSERT_FALSE(r.contains("error")) << r["error"] << "\n" << ui.Err();
  EXPECT_EQ(r["problems"], Json::array());
  EXPECT_EQ(r["strays"], Json::array()) << "no loose text in the layout";

  // Plans: templates, windows kept, every day, refusals, delete by name.
  EXPECT_EQ(r["plansEmpty"], "No plans yet");
  EXPECT_EQ(r["templates"],
            Json::parse(R"(["Work","Study","Bedtime","Games at the weekend","Child safety","Blank plan"])"));
  EXPECT_EQ(r["editorTitle"], "Work");
  EXPECT_EQ(r["keptWindows"], "Weekdays 09:00\u201317:00; Every day 22:00\u201307:00");
  EXPECT_EQ(r["firstWindow"], Json::parse(R"({"start":"09:00","end":"17:00"})")) << "every day ticked: no day list";
  EXPECT_EQ(r["daySet"], "every");
  EXPECT_EQ(r["tags"], Json::parse(R"(["reddit.com","steam.exe"])")) << "the .txt was refused";
  EXPECT_EQ(r["deleteTitle"], "Delete \u201cBedtime\u201d?");
  EXPECT_EQ(r["plansLeft"], Json::parse(R"(["Work"])"));

  // Usage: periods, the chart's floor, the limits.
  EXPECT_EQ(r["today"]["label"], "Today");
  EXPECT_EQ(r["today"]["forwardDisabled"], true);
  EXPECT_EQ(r["today"]["apps"], Json::parse(R"(["Editor","chrome.exe"])"));
  double top = 0;
  for (const Json& h : r["chart"]) top = std::max(top, h.get<double>());
  EXPECT_NEAR(top, 50.0 / 60 * 116, 0.01) << "50 minutes in an hour draws under the hour's floor";
  EXPECT_NE(r["twoBack"]["label"], "Today");
  EXPECT_NE(r["twoBack"]["label"], "Yesterday");
  EXPECT_EQ(r["twoBack"]["forwardDisabled"], false);
  EXPECT_EQ(r["twoBack"]["apps"], Json::parse(R"(["game.exe"])"));
  EXPECT_EQ(r["week"]["forwardDisabled"], true) << "Week returns to the current week";
  EXPECT_EQ(r["week"]["axis"].size(), 7u) << r["week"];
  EXPECT_EQ(r["sites"], Json::parse(R"(["video.example"])"));
  EXPECT_EQ(r["limit"]["text"], "40m of 45 minutes today \u00b7 4m left");
  EXPECT_EQ(r["limit"]["colour"], r["limit"]["warn"]) << "4:59 left is drawn in the warning colour";
  EXPECT_EQ(r["installed"], Json::parse(R"([
      {"name": "<b>Command</b> Prompt", "path": "C:\\Program Files\\Shell\\cmd.exe", "by": "cmd.exe — Shell",
       "badge": "cannot be limited", "disabled": true},
      {"name": "Editor", "path": "C:\\Program Files\\Editor\\editor.exe",
       "by": "editor.exe — <img src=x onerror=alert(1)>Makers & Co", "badge": "", "disabled": false}])"))
      << "names as plain text; a recovery tool refused by the strict pick";
  EXPECT_EQ(r["markup"], 0) << "no element made from a name";
  EXPECT_EQ(r["limits"], Json::parse(R"(["Game","video.example","Editor"])"));
  EXPECT_EQ(r["clearTitle"], "Clear recorded usage?");
  EXPECT_EQ(r["afterClear"], Json::parse(R"(["Nothing measured in this period."])")) << "the list emptied";
  EXPECT_EQ(r["appsOff"]["clear"], false);
  EXPECT_EQ(r["appsOff"]["button"], "Turn it on in Settings");
  EXPECT_EQ(r["lookedUp"], Json::parse(R"([["news.test","5","\u2014"],["held.testheld","0","4"]])"))
      << "the query log's table with program time off";
  EXPECT_EQ(r["sitesOff"], "Open Settings");

  // What the engine reads back.
  const Json c = EngineShownConfig(machine.Root(), settings);
  ASSERT_EQ(c["plans"].size(), 1u) << c["plans"];
  const Json& plan = c["plans"][0];
  EXPECT_EQ(plan["name"], "Work");
  EXPECT_TRUE(plan["id"].get<std::string>().starts_with("plan-")) << plan;
  EXPECT_EQ(plan["when"], "block_during");
  EXPECT_EQ(plan["sites"], Json::parse(R"(["reddit.com"])"));
  EXPECT_EQ(plan["apps"], Json::parse(R"(["steam.exe"])"));
  EXPECT_NE(plan["groups"].dump().find("gambling"), std::string::npos) << plan;
  EXPECT_FALSE(plan["windows"][0].contains("days")) << plan;
  EXPECT_EQ(plan["windows"].size(), 2u) << plan;
  const Json& rules = c["limits"]["rules"];
  ASSERT_EQ(rules.size(), 3u) << c["limits"];
  EXPECT_EQ(rules[1]["site"], "video.example");
  EXPECT_EQ(rules[1]["weekdays"], 60);
  EXPECT_EQ(rules[1]["weekend"], 120);
  EXPECT_EQ(rules[2]["exe"], "editor.exe");
  EXPECT_EQ(rules[2]["label"], "Editor");
  EXPECT_EQ(rules[2]["path"], R"(C:\Program Files\Editor\editor.exe)");
  EXPECT_EQ(c["usage"]["apps"], false);
  EXPECT_EQ(c["usage"]["sites"], false);
  for (const char* shot :
       {"plans-list", "plans-editor", "plans-templates", "usage-apps", "usage-websites", "usage-limits"})
    for (const char* theme : {"light", "dark"})
      EXPECT_TRUE(std::filesystem::exists(kShots + "/" + shot + "-" + theme + ".png")) << shot << theme;
}

}  // namespace
}  // namespace brisel::ui
