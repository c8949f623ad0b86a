// The chromium app window the built interface opens by itself, and what
// its own buttons do to it (frontend/test/appwindow.mjs): "Minimise"
// minimises the window (its state as chromium keeps it); a second start brings it
// back and says it is open and where; "Close to the tray" closes the
// window while the program and its tray stay; the tray's "Open Brisel"
// opens a new one at a new address. Debian's chromium runs headless behind
// a wrapper named chromium on the interface's PATH, which also opens its
// DevTools on a port for the test to look through. Skipped without
// chromium or Playwright.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/text.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/tray_icon.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/ports.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

using testsupport::Eventually;

// The window lines the program has printed.
std::vector<std::string> WindowLines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& l : Split(ReadFile(out).value_or(""), "\n"))
    if (l.starts_with("Brisel's window: ")) lines.push_back(l);
  return lines;
}

Json Step(uint16_t port, const std::string& origin, const std::string& step) {
  return RunPageScript("appwindow.mjs", "", Json{{"port", port}, {"origin", origin}, {"step", step}});
}

bool DevToolsAnswers(uint16_t port) {
  return !dnstest::RunCommand({"curl", "-s", "--max-time", "5", "--noproxy", "*",
                               "http://127.0.0.1:" + std::to_string(port) + "/json/version"})
              .empty();
}

TEST(UiAppWindow, ButtonsActOnTheWindowTheProgramOpened) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-appwindow");
  ASSERT_TRUE(config::Save(config::DefaultPath().value(), ReadySettings()));
  const uint16_t port = testsupport::ReservedPort();
  ASSERT_NE(port, 0);
  const std::string bin = tmp.Path("bin");
  std::filesystem::create_directories(bin);
  {
    std::ofstream w(bin + "/chromium");
    w << "#!/bin/sh\nexec /usr/bin/chromium --headless=new --no-sandbox --disable-gpu --remote-debugging-port=" << port
      << " \"$@\"\n";
  }
  std::filesystem::permissions(bin + "/chromium", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::vector<std::string> env = {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"), "DISPLAY=:99"};
  const std::string out = tmp.Path("ui.out");
  RunningUI ui({kUi}, machine.Root(), out, env);
  ASSERT_TRUE(ui.Started()) << ui.Err();
  const std::string origin = ui.Origin();

  const Json minimised = Step(port, origin, "minimise");
  ASSERT_FALSE(minimised.contains("error")) << minimised["error"] << "\n" << ui.Err();
  EXPECT_EQ(minimised["before"]["window"], "normal") << minimised;
  EXPECT_EQ(minimised["after"]["window"], "minimized") << minimised;
  // Headless chromium keeps a minimised page "visible"; the window's own
  // state is what a desktop's would show.

  // A second start while the window is open: it comes back, and the
  // terminal of the second start says where it is.
  RunningUI second({kUi}, machine.Root(), tmp.Path("second.out"), env);
  EXPECT_EQ(second.Wait(), 0);
  const std::string said = ReadFile(tmp.Path("second.out")).value_or("");
  EXPECT_TRUE(said.starts_with("Brisel's window is open already, at " + origin + ", and was brought forward.")) << said;
  EXPECT_EQ(WindowLines(tmp.Path("second.out")).size(), 1u) << said;
  const Json restored = Step(port, origin, "state");
  EXPECT_EQ(restored["window"], "normal") << restored;
  EXPECT_EQ(restored["visibility"], "visible") << restored;

  const Json closed = Step(port, origin, "close");
  ASSERT_FALSE(closed.contains("error")) << closed["error"];
  EXPECT_EQ(closed["closed"], true);
  EXPECT_TRUE(Eventually([&] { return !DevToolsAnswers(port); })) << "the window's browser still runs";
  EXPECT_EQ(kill(ui.Pid(), 0), 0) << "the program ended with its window";
  EXPECT_TRUE(ui.Call("Version").is_string()) << "the program still answers";
  auto tray = platform::script::TrayShown();
  ASSERT_TRUE(tray);
  EXPECT_TRUE(tray->has_value()) << "the tray icon went with the window";

  // "Open Brisel" opens a new window at a new address.
  const size_t printed = WindowLines(out).size();
  ASSERT_TRUE(platform::script::ChooseTrayItem("Open Brisel", Second * 30));
  EXPECT_TRUE(Eventually([&] { return WindowLines(out).size() == printed + 1; })) << ReadFile(out).value_or("");
  const Json reopened = Step(port, origin, "state");
  ASSERT_FALSE(reopened.contains("error")) << reopened["error"] << "\n" << ui.Err();
  EXPECT_EQ(reopened["window"], "normal") << reopened;
  EXPECT_EQ(ui.Stop(), 0);
  EXPECT_TRUE(Eventually([&] { return !DevToolsAnswers(port); })) << "the window outlived the program";
}

}  // namespace
}  // namespace brisel::ui
