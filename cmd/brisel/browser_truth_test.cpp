// What the screens say is what is so, in Debian's chromium through the real
// interface (frontend/test/truth.mjs): on a machine whose accountability
// partner holds the key and which has no settings password, a pause asks
// for the partner's code by name in a plain field, and a wrong one is
// called a wrong code; the Websites screen has its subtitle, its tabs
// their counts, and the note on open browsers in its own words; the rule
// check says why a rule can never match, each finding inside its card;
// during a hard moment the groups card shows a plan's group blocked, as the
// plans are; a recovery tool's refusal on Apps and in a plan's save names
// the switch; a refused Apps or Files entry stays typed. Screenshots in both
// themes under build/cmd/brisel/shots/. Skipped without chromium or
// Playwright.
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/json.h"
#include "internal/config/plans.h"
#include "internal/configfile/store.h"
#include "internal/partner/partner.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

constexpr std::string_view kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

TEST(UiBrowserTruth, EveryScreenSaysWhatIsSo) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-truth");
  const std::string settings = config::DefaultPath().value();
  config::Config stored = ReadySettings();
  partner::Key key;
  key.Secret = partner::NewSecret().value();
  key.ID = partner::ID(key.Secret).value();
  stored.Protection.Partner = config::Partner{"Robin", key.ID, Time::Now() - Hour * 48};
  // Rules that parse but can never match as the engine matches names: an
  // international name, a part over 63 characters, a name over 253.
  const std::string label70 = std::string(70, 'a') + ".test";
  const std::string name305 = std::string(60, 'b') + "." + std::string(60, 'c') + "." + std::string(60, 'd') + "." +
                              std::string(60, 'e') + "." + std::string(56, 'f') + ".test";
  ASSERT_EQ(name305.size(), 305u);
  stored.Filtering.Block = {"a.test", "b.test", "m\u00fcnchen.de", "/Example/", label70, name305};
  stored.Filtering.Allow = {"c.test"};
  // A plan that blocks Games on a day three days from today.
  config::Plan plan;
  plan.ID = "games";
  plan.Name = "Games";
  plan.On = true;
  plan.Groups = {"games"};
  plan.When = "block_during";
  plan.Windows = {config::ScheduleWindow{{std::string(kDays[(Time::Now().LocalCivil().weekday + 3) % 7])}, "09:00", "10:00"}};
  stored.Plans.push_back(plan);
  ASSERT_TRUE(config::Save(settings, stored));
  ASSERT_TRUE(partner::Write(partner::KeyPath(settings), key));
  const std::string bin = InterfaceBesideEngine(tmp);
  RunningUI ui({bin + "/brisel", "-verbose"}, machine.Root(), tmp.Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  std::filesystem::create_directories(kShots);
  const std::string got = dnstest::RunCommand(
      {"node", kTests + "/truth.mjs", CompactJSON(Json{{"url", ui.URL()}, {"shots", kShots}, {"secret", key.Secret}})});
  auto r = ParseJSON(got);
  ASSERT_TRUE(r && r->is_object()) << got;
  ASSERT_FALSE(r->contains("error")) << (*r)["error"].get<std::string>();
  EXPECT_EQ((*r)["problems"], Json::array());

  // A pause asks for what the gate wants: Robin's code, in a plain field.
  const Json& ask = (*r)["pauseAsk"];
  EXPECT_EQ(ask["title"], "Pause Brisel for 5 minutes");
  EXPECT_EQ(ask["body"],
            "This takes protection away, so Robin has to agree to it. Ask Robin for the code their phone shows now.");
  EXPECT_EQ(ask["label"], "Code from Robin's phone");
  EXPECT_EQ(ask["field"], "Code from Robin's phone");
  EXPECT_EQ(ask["type"], "text") << "a code is not masked";
  EXPECT_EQ((*r)["pauseWrong"], Json::parse(R"([{"title":"That code is not correct",
    "body":"Nothing was changed. The code changes every 30 seconds, so ask for the one showing now."}])"));
  EXPECT_EQ((*r)["pausedWith"], "Brisel paused") << "Robin's code, typed where it is asked for, pauses";

  // Websites: its subtitle, the groups on and the rules counted on the
  // tabs, and the note on open browsers in its own words, on both tabs.
  const Json tabs = Json::array({Json::array({"Blocklists", std::to_string(stored.Filtering.Groups.size())}),
                                 Json::array({"Your rules", "7"})});
  const Json note = Json::array({Json::array(
      {"Already-open browsers",
       "A browser that is already open keeps its own DNS cache, so close and reopen it to be sure a change has taken "
       "effect.",
       "Quicker: chrome://net-internals/#dns or edge://net-internals/#dns in the browser, then \u201cClear host "
       "cache\u201d."})});
  for (const char* tab : {"lists", "rules"}) {
    const Json& w = (*r)["websites"][tab];
    EXPECT_EQ(w["subtitle"], "Which domains this machine may look up") << tab;
    EXPECT_EQ(w["tabs"], tabs) << tab;
    EXPECT_EQ(w["note"], note) << tab;
  }
  EXPECT_GT(stored.Filtering.Groups.size(), 0u);
  // The rule check says why a rule can never match as the engine matches.
  EXPECT_EQ((*r)["websites"]["findings"],
            Json::parse(R"([["m\u00fcnchen.de", "bad",
              " DNS carries m\u00fcnchen.de as xn--mnchen-3ya.de, so this rule never matches as written. Write xn--mnchen-3ya.de instead."],
              ["/Example/", "bad", " Names are matched in lower case, so the capital letters in this expression never match. Write them in lower case, or add i after the closing / to ignore case."],
              [")" + label70 + R"(", "bad", " Each part of a name between dots is at most 63 characters long and aaaaaaaaaaaa\u2026 has 70, so this rule never matches."],
              [")" + name305 + R"(", "bad", " A name is at most 253 characters long and this one has 305, so this rule never matches."]])"));
  EXPECT_EQ((*r)["websites"]["findingsOutside"], Json::array()) << "each finding wraps inside its card";
  EXPECT_EQ((*r)["websites"]["narrow"], Json::parse(R"({"outside":[],"overflow":0})")) << "at 600 px too";
  // The expression keeps its capital as written.
  config::Config after;
  ASSERT_TRUE(config::Load(settings, &after));
  EXPECT_EQ(after.Filtering.Block[3], "/Example/");
  // A recovery tool's refusal names the window's switch, not a flag.
  const std::string recovery =
      "Blocking cmd.exe would take away a tool needed to undo a block. To block it anyway, turn on \u201cAllow "
      "blocking Command Prompt, PowerShell, Registry Editor and Task Manager\u201d under Recovery tools on the "
      "Apps screen.";
  EXPECT_EQ((*r)["recoveryTool"]["said"], recovery);
  EXPECT_EQ((*r)["windowsFolder"]["said"], R"(C:\Windows\Fonts cannot be blocked: it is inside C:\Windows.)");
  // A refused entry stays in its field, as typed, for mending.
  EXPECT_EQ((*r)["recoveryTool"]["kept"], "cmd.exe");
  EXPECT_EQ((*r)["windowsFolder"]["kept"], R"(C:\Windows\Fonts)");
  // The same refusal in a plan's save, in the same words.
  EXPECT_EQ((*r)["planRefusal"], (Json{{"title", "The change was not saved"}, {"body", recovery}}));
  for (const Json& t : (*r)["planToasts"]) {
    EXPECT_EQ(t.get<std::string>().find("flag"), std::string::npos) << t;
    EXPECT_EQ(t.get<std::string>().find("plans["), std::string::npos) << t;
  }
  EXPECT_TRUE(after.Plans.at(0).Apps.empty()) << "nothing of the refused plan was saved";
  EXPECT_EQ((*r)["chipLayout"], Json::parse(R"({"heights":1,"checksBeside":true})"));
  // In a hard moment the plan's group is blocked and said so, as the plan is.
  EXPECT_EQ((*r)["gamesBefore"]["on"], true) << (*r)["gamesBefore"];
  EXPECT_EQ((*r)["gamesBefore"]["when"].get<std::string>().rfind("allowed until", 0), 0u) << (*r)["gamesBefore"];
  EXPECT_EQ((*r)["gamesDuring"], Json::parse(R"({"on":true,"when":""})"));
  EXPECT_EQ((*r)["planDuring"][0]["blockingNow"], true) << (*r)["planDuring"];
  for (const char* shot : {"truth-files-refusal-light.png", "truth-partner-pause-light.png", "truth-partner-pause-dark.png", "truth-websites-light.png",
                           "truth-websites-dark.png"})
    EXPECT_TRUE(std::filesystem::exists(kShots + "/" + shot)) << shot;
}

}  // namespace
}  // namespace brisel::ui
