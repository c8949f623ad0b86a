// The dashboard and the activity list in Debian's chromium
// (frontend/test/dashboard.mjs) over the statistics the real engine writes:
// a day before with lookups but no blocks, then nothing in the last 24 hours
// ("no queries yet in this period"), then blocks looked up with dig through
// the running engine and two rows whose queried name and list name are
// markup, written by the store's own writer. The figures carry their change
// (none against a prior 0), the lists and the activity rows show the
// outside names as text, repeated lookups fold to one row ×5, and a
// dismissed new-version notice comes back at the next version. Of two
// names the person allows, only the one whose allow lifted a block is
// allowed by exception: the card counts it alone, says "your allowlist
// overrode a block" and opens the list on it alone; -stats counts the same. The hourly
// chart's hour labels stand apart, its readout follows the pointer by hour
// with a crosshair, and a switch says on or off. Screenshots
// in both themes under build/cmd/brisel/shots/. Skipped without chromium,
// Playwright or dig.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "cmd/brisel/engine_fixture.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/store/test_util.h"

namespace brisel::ui {
namespace {

using svc::testing::Background;
using store::testing::Block;
using store::testing::Ev;

constexpr char kHostileDomain[] = "<img src=x onerror=window.__pwned=1>.test";
constexpr char kHostileList[] = "<script>window.__pwned=2</script><b>Lists</b>";

// Writes events through the store's own writer and closes it, so the
// engine is the only writer once it starts.
void WriteEvents(const std::string& db, const std::vector<decision::Event>& events) {
  auto s = store::Store::Open({.Path = db, .Retention = Hour * 24 * 7}).value();
  for (const auto& e : events) s->Record(e);
  s->Flush();
  ASSERT_TRUE(s->Close());
}

// The page's answer: its last line, after the "waiting" line.
Json PageAnswer(const std::string& text) {
  const size_t at = text.find("\n{");
  auto r = ParseJSON(at == std::string::npos ? text : text.substr(at + 1));
  return r && r->is_object() ? *r : Json{{"error", text}};
}

class DashboardBrowser : public EngineOnMachine {};

TEST_F(DashboardBrowser, FiguresListsAndActivityFromTheEngine) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  const std::string db = dir_ + "/brisel.db";
  const Time dayBefore = Time::Now() - Hour * 30;
  WriteEvents(db, {Ev(dayBefore, "one.test", "none"), Ev(dayBefore + Second, "two.test", "none"),
             Ev(dayBefore + Second * 2, "three.test", "none"), Ev(dayBefore + Second * 3, "four.test", "none")});

  RunningUI ui({kUi, "-config", settings_, "-db", db}, machine_.Root(), dir_ + "/ui.out");
  ASSERT_TRUE(ui.Started()) << ui.Err();
  std::filesystem::create_directories(kShots);
  const std::string go = dir_ + "/go";
  const std::string out = dir_ + "/page.out";
  RunningUI page({"node", kTests + "/dashboard.mjs", CompactJSON(Json{{"url", ui.URL()}, {"shots", kShots}, {"go", go}, {"blocked", "7"}})},
                 machine_.Root(), out);
  const bool looked = testsupport::Eventually([&] {
    auto t = ReadFile(out);
    return t && (t->find("waiting\n") != std::string::npos || t->find('{') != std::string::npos);
  }, 90);
  ASSERT_TRUE(looked) << page.Err();

  // Two blocks in the window whose names are markup, then the engine's own
  // lookups: two names the person allows, www.blocked.test over the block
  // of blocked.test (allowed by exception) and kept.test over no block (an
  // ordinary lookup).
  const Time earlier = Time::Now() - Minute * 10;
  WriteEvents(db, {Block(earlier, kHostileDomain, "127.0.0.1", 1, 9, kHostileList),
             Block(earlier + Second, "quiet.test", "127.0.0.1", 1, 9, kHostileList)});
  std::vector<std::string> args = EngineArgs(db);
  for (const char* a : {"-allow", "www.blocked.test,kept.test"}) args.push_back(a);
  Background engine(args, machine_.Root(), dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  Dig("other.test");
  Dig("www.blocked.test");
  Dig("kept.test");
  for (int i = 0; i < 5; i++) Dig("blocked.test");
  ASSERT_TRUE(WriteFileAtomic(go, "go"));
  page.Wait();
  const Json r = PageAnswer(ReadFile(out).value_or(""));
  ASSERT_FALSE(r.contains("error")) << r["error"] << page.Err();

  // Nothing in the window: no blocks against none before shows no change;
  // the queries fell from 4 to 0.
  EXPECT_EQ(r["empty"]["blocked"]["line"], "no queries yet in this period");
  EXPECT_EQ(r["empty"]["blocked"]["delta"], nullptr);
  EXPECT_EQ(r["empty"]["queries"]["delta"], "100.0%");
  EXPECT_EQ(r["empty"]["allowed"]["line"], "nothing has needed an exception");

  // Counted: 2 written blocks and 5 looked up; still no blocks the day before.
  EXPECT_EQ(r["counted"]["blocked"]["value"], "7") << r["counted"];
  EXPECT_EQ(r["counted"]["blocked"]["delta"], nullptr) << "no change against a prior 0";
  EXPECT_EQ(r["counted"]["queries"]["value"], "10");
  EXPECT_EQ(r["counted"]["queries"]["delta"], "150.0%") << "10 against 4";
  EXPECT_EQ(r["counted"]["blocked"]["line"], "70.0% of 10 queries");
  // Of the two allowed names only the one whose allow lifted a block.
  EXPECT_EQ(r["counted"]["allowed"]["value"], "1") << r["counted"];
  EXPECT_EQ(r["counted"]["allowed"]["line"], "your allowlist overrode a block");
  ASSERT_FALSE(r["mostBlocked"].empty());
  EXPECT_EQ(r["mostBlocked"][0], "blocked.test");
  EXPECT_NE(r["mostBlocked"].dump().find("onerror=window.__pwned=1"), std::string::npos) << r["mostBlocked"];
  EXPECT_NE(r["byList"].dump().find("<script>window.__pwned=2</script><b>Lists</b>"), std::string::npos) << r["byList"];
  EXPECT_EQ(r["bars"], Json::parse(R"(["100%","20%","20%"])")) << "each bar as long as its count";
  EXPECT_EQ(r["dashMarkup"], Json::parse(R"({"elements":0,"ran":false})"));

  // The chart: five labels back from now, none over another, at 1280 and at
  // 600 px wide; a readout of the last hour until the pointer picks another,
  // with a crosshair and a dot on each line while it rests there.
  const Json& chart = r["chart"];
  for (const char* look : {"rest", "narrow"}) {
    const Json& hours = chart[look]["hours"];
    ASSERT_EQ(hours.size(), 5u) << look << chart;
    std::vector<std::string> texts;
    for (size_t i = 0; i < hours.size(); i++) {
      texts.push_back(hours[i]["text"]);
      if (i > 0) {
        EXPECT_LE(hours[i - 1]["right"].get<double>(), hours[i]["left"].get<double>()) << look << hours;
      }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"24h ago", "18h ago", "12h ago", "6h ago", "now"})) << look;
  }
  EXPECT_EQ(r["narrowOverflow"], 0) << "nothing wider than the page at 600 px";
  const Json& buckets = chart["rest"]["buckets"];
  ASSERT_EQ(buckets.size(), 25u) << buckets;
  const Json lastHour = Json::array({buckets[24][0], buckets[24][1], "this hour"});
  EXPECT_EQ(chart["rest"]["label"], "Queries and blocks per hour over the last 24 hours");
  EXPECT_EQ(chart["rest"]["readout"], lastHour) << "the last hour until the pointer picks another";
  EXPECT_EQ(chart["rest"]["crosshair"], false);
  EXPECT_EQ(chart["first"]["readout"], Json::array({buckets[0][0], buckets[0][1], "24 hours ago"}));
  EXPECT_EQ(chart["first"]["crosshair"], true);
  EXPECT_EQ(chart["first"]["dots"], 2) << "a dot on each line";
  EXPECT_EQ(chart["polled"]["readout"], chart["first"]["readout"]) << "a refresh leaves the readout under the pointer";
  EXPECT_EQ(chart["polled"]["crosshair"], true);
  EXPECT_EQ(chart["last"]["readout"], lastHour);
  EXPECT_NE(lastHour[0], "0") << "the engine's lookups are in the last hour";
  EXPECT_EQ(chart["left"]["readout"], lastHour);
  EXPECT_EQ(chart["left"]["crosshair"], false);

  // Every switch says its state in a word, and keeps its role and name.
  const Json& switches = r["switches"];
  ASSERT_FALSE(switches.empty());
  std::set<std::string> words;
  for (const Json& s : switches) {
    EXPECT_EQ(s[1], s[0].get<bool>() ? "on" : "off") << s;
    words.insert(s[1]);
  }
  EXPECT_EQ(words, (std::set<std::string>{"off", "on"})) << switches;
  for (const Json& l : r["switchLabels"]) EXPECT_EQ(l, Json::parse(R"(["switch", true])"));

  // The activity list, opened from the blocked figure.
  EXPECT_EQ(r["segment"], "Blocked");
  const Json& blocked = r["blockedRows"];
  ASSERT_GE(blocked.size(), 3u) << blocked;
  EXPECT_EQ(blocked[0]["domain"], "blocked.test");
  EXPECT_EQ(blocked[0]["fold"], "\u00d75") << "five lookups, one row";
  EXPECT_EQ(blocked[2]["domain"], kHostileDomain);
  EXPECT_EQ(blocked[2]["list"], kHostileList);
  EXPECT_EQ(r["logMarkup"], Json::parse(R"({"elements":0,"ran":false})"));
  ASSERT_EQ(r["allRows"].size(), blocked.size() + 7)
      << "other.test, the two allowed names and the day before's four: " << r["allRows"];
  EXPECT_EQ(r["allRows"][3]["domain"], "other.test");
  // The allowed card's list: the lookup allowed by exception alone.
  ASSERT_EQ(r["allowedRows"].size(), 1u) << r["allowedRows"];
  EXPECT_EQ(r["allowedRows"][0]["domain"], "www.blocked.test");
  ASSERT_EQ(r["filtered"].size(), 2u) << "blocked.test and the allowed name below it: " << r["filtered"];
  EXPECT_EQ(r["filtered"][0]["domain"], "blocked.test");
  EXPECT_EQ(r["filtered"][1]["domain"], "www.blocked.test");
  EXPECT_EQ(r["caretKept"], "Filter by domain or list");
  EXPECT_EQ(r["noMatch"], "Nothing matches that filter");

  EXPECT_EQ(r["notice"], Json::array({"Brisel 1.0.2 is available"}));
  EXPECT_EQ(r["afterNotNow"], Json::array());
  EXPECT_EQ(r["afterReload"], Json::array()) << "the dismissal is remembered";
  EXPECT_EQ(r["nextVersion"], Json::array({"Brisel 1.0.3 is available"}));
  EXPECT_EQ(r["feedback"], false) << "1.0.1 is no beta";
  EXPECT_EQ(r["problems"], Json::array());
  for (const char* shot : {"dashboard-light.png", "dashboard-dark.png", "activity-light.png", "activity-dark.png",
                           "new-version-light.png", "new-version-dark.png", "dashboard-empty-dark.png",
                           "dashboard-chart-hover-dark.png", "dashboard-narrow-light.png", "switches-dark.png"})
    EXPECT_TRUE(std::filesystem::exists(kShots + "/" + shot)) << shot;
  EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();

  // The engine's report of the statistics counts the same one.
  auto stats = svc::testing::RunSvc({"-stats", "-db", db}, machine_.Root());
  ASSERT_EQ(stats.Code, 0) << stats.Err << stats.Out;
  std::vector<std::string> allowedLine;
  for (const std::string& line : Split(stats.Out, "\n")) {
    if (line.find("allowed by exception") != std::string::npos) allowedLine.push_back(JoinStrings(Fields(line), " "));
  }
  EXPECT_EQ(allowedLine, std::vector<std::string>{"allowed by exception 1"}) << stats.Out;
}

}  // namespace
}  // namespace brisel::ui
