// The window's own buttons in Debian's chromium (frontend/test/window.mjs)
// against the built interface: the middle button says Maximise or Restore
// as the window's state changes, whether by the button, a double-click on
// the brand row or the title bar, or behind the page's back followed by a
// burst of resizes (asked once, 120 ms after the last); a double-click on a
// control in the drag region is the control's; the window's edges stop
// resizing it while it is maximised. Skipped without chromium or
// Playwright.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/json.h"
#include "internal/configfile/store.h"
#include "internal/platform/interface_window.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

TEST(UiBrowserWindow, MiddleButtonFollowsTheWindowAndEdgesHoldWhileMaximised) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-window");
  ASSERT_TRUE(config::Save(config::DefaultPath().value(), ReadySettings()));
  RunningUI ui({kUi}, machine.Root(), tmp.Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  const Json r = RunPageScript("window.mjs", ui.URL());
  ASSERT_FALSE(r.contains("error")) << r["error"];
  EXPECT_EQ(r["problems"], Json::array());

  const Json maximise = {"Maximise", "Maximise"}, restore = {"Restore", "Restore"};
  EXPECT_EQ(r["rest"], maximise);
  EXPECT_EQ(r["pressed"], restore);
  EXPECT_EQ(r["brandRow"], maximise) << "a double-click on the brand row restores";
  EXPECT_EQ(r["titleBar"], restore) << "a double-click on the title bar maximises";
  EXPECT_EQ(r["onButton"]["label"], restore);
  EXPECT_EQ(r["onButton"]["ops"], Json::array({"minimise", "minimise", "state"})) << "a double-click on a button in the bar is the button's";

  // Restored behind the page's back, then five resizes at once: one
  // question, once the last resize is 120 ms past, and the edges back on.
  EXPECT_EQ(r["resize"]["label"], maximise);
  EXPECT_EQ(r["resize"]["ops"], Json::array({"state", "edges-on"})) << r["resize"];
  EXPECT_GE(r["afterResize"].get<double>(), 110.0) << "asked only once the resizes had settled";

  // Every press asks the state after its toggle; the edges go off with each
  // maximise and on with each restore.
  const Json want = Json::array({"state", "maximise", "state", "edges-off", "maximise", "state", "edges-on", "maximise", "state",
                                 "edges-off", "minimise", "minimise", "state", "maximise", "state", "edges-on", "maximise", "state", "edges-off"});
  EXPECT_EQ(r["ops"], want);
  EXPECT_TRUE(testsupport::Eventually([] {
    auto w = platform::script::InterfaceWindow();
    return w && *w && (*w)->maximised && !(*w)->resizable;
  })) << "the window is left maximised, its edges holding";
}

}  // namespace
}  // namespace brisel::ui
