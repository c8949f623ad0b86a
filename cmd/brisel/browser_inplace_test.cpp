// The window in Debian's chromium while its refreshes and saves arrive
// (frontend/test/inplace.mjs): the dashboard keeps every one of its
// elements through a refresh; a press begun before a refresh clicks the
// element pressed; text being typed on the Apps screen keeps its field, its
// focus and its caret through a save made on the same screen and through
// the frame's own 5-second refresh; on every screen, a field typed into
// and a button pressed across a save and a refresh lose nothing. Skipped
// without chromium or Playwright.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/json.h"
#include "internal/configfile/store.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

TEST(UiBrowserInPlace, RefreshesAndSavesLoseNoPressAndNoKeystroke) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-inplace");
  ASSERT_TRUE(config::Save(config::DefaultPath().value(), ReadySettings()));
  RunningUI ui({kUi}, machine.Root(), tmp.Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  const Json r = RunPageScript("inplace.mjs", ui.URL());
  ASSERT_FALSE(r.contains("error")) << r["error"];
  EXPECT_EQ(r["problems"], Json::array());

  for (const char* when : {"afterPoll", "afterRefresh"}) {
    const Json& d = r["dashboard"][when];
    EXPECT_GT(d["marked"].get<int>(), 50) << when << d;
    EXPECT_EQ(d["gone"], 0) << when << ": every element of the dashboard is the one drawn before: " << d;
    EXPECT_EQ(d["added"], 0) << when << d;
  }
  EXPECT_EQ(r["press"], (Json{{"view", "usage"}, {"same", true}})) << "the press begun before the refresh clicked";

  const Json kept = {{"same", true}, {"value", "C:\\Games\\launch"}, {"focused", true}, {"caret", {13, 13}}};
  EXPECT_NE(r["typing"]["blocking"]["before"], r["typing"]["blocking"]["after"]) << "the save from the switch was drawn";
  EXPECT_EQ(r["typing"]["afterSave"], kept);
  EXPECT_EQ(r["typing"]["afterRefresh"], kept);
  EXPECT_EQ(r["typing"]["typedOn"], "C:\\Games\\launerch") << "typing goes on at the caret";

  // Every screen of the navigation: a field typed in (on those with one)
  // keeps its element, its text, the keyboard and its caret, and a press on
  // a button clicks it, across a save and a refresh.
  for (const char* screen : {"dashboard", "enforcement", "activity", "usage", "plans", "websites", "apps", "files", "browsers",
                             "network", "focus", "sounds", "protection", "settings", "recovery"}) {
    ASSERT_TRUE(r["screens"].contains(screen)) << screen;
    const Json& s = r["screens"][screen];
    EXPECT_EQ(s["press"], (Json{{"saved", true}, {"clicked", true}})) << screen;
    if (!s.contains("field")) continue;
    const std::string typed = s["typed"];
    const int caret = static_cast<int>(typed.size()) - 2;
    EXPECT_TRUE(s["saved"].get<bool>()) << screen;
    EXPECT_EQ(s["field"], (Json{{"same", true}, {"value", typed}, {"focused", true}, {"caret", {caret, caret}}})) << screen;
  }
}

}  // namespace
}  // namespace brisel::ui
