// The browser lock commands as a person runs them: the built brisel-svc
// against the simulated registry, as an elevated user, with real processes
// under browser names. Other tests' processes may run on this machine at
// the same time, so the running-browser table is read by its rows.
#include "cmd/brisel-svc/commands/browsers.h"

#include <gtest/gtest.h>

#include "cmd/brisel-svc/cmd_test_util.h"
#include "internal/appblock/testing.h"
#include "internal/browserlock/testing.h"

namespace brisel::svc {
namespace {

using browserlock::testing::FakeBrowsers;

const std::string kPF = R"(C:\Program Files\)";

class BrowsersCommandTest : public testing::CommandTest {
 protected:
  // The rows of the running-browser table whose executable is one of ours.
  static std::vector<std::vector<std::string>> runningRows(const std::string& out,
                                                           const std::set<std::string>& ours) {
    std::vector<std::vector<std::string>> rows;
    const size_t at = out.find("RUNNING  ");
    if (at == std::string::npos) return rows;
    for (const std::string& line : Split(out.substr(at), "\n")) {
      std::vector<std::string> cells;
      size_t from = 0;
      while (from < line.size()) {
        size_t gap = line.find("  ", from);
        cells.push_back(line.substr(from, gap - from));
        if (gap == std::string::npos) break;
        from = line.find_first_not_of(' ', gap);
      }
      if (!cells.empty() && ours.contains(cells[0])) rows.push_back(cells);
    }
    return rows;
  }
  static std::string launchRow(const std::string& name, const std::string& exe, const std::string& state) {
    // The widest cells: "Norton Private Browser" and its executable.
    return fmt::format("{:<24}{:<26}{}\n", name, exe, state);
  }

  FakeBrowsers procs_;
};

TEST_F(BrowsersCommandTest, ShowBrowsersGolden) {
  config::Config c = config::Default();
  c.Lock = {.Enabled = false, .Allow = {"PaleMoon.exe", "notepad.exe"}, .SweepInterval = Second * 90};
  save(c);
  ASSERT_TRUE(appblock::BlockLaunch("opera.exe", ""));
  appblock::testing::PutIfeo("arc.exe", {{"Debugger", platform::RegValue::Sz("other.exe")}});

  FakeBrowsers::Install(kPF + R"(Vivaldi\vivaldi.exe)");
  FakeBrowsers::Install(kPF + R"(Pale Moon\palemoon.exe)");
  FakeBrowsers::Install(kPF + R"(Editors\notepad.exe)");
  FakeBrowsers::Install(kPF + R"(Tools\writer.exe)", browserlock::testing::Version("", "Slimjet", "slimjet.exe"));
  FakeBrowsers::Install(kPF + R"(Other\writer.exe)");
  FakeBrowsers::Install(kPF + R"(Talk\talk.exe)", browserlock::testing::Version("Chat Inc", "Chat"));
  FakeBrowsers::Put(kPF + R"(Talk\chrome_elf.dll)");
  FakeBrowsers::Put(kPF + R"(Talk\libcef.dll)");
  for (const char* p : {R"(Vivaldi\vivaldi.exe)", R"(Vivaldi\vivaldi.exe)", R"(Pale Moon\palemoon.exe)",
                        R"(Editors\notepad.exe)", R"(Tools\writer.exe)", R"(Other\writer.exe)", R"(Talk\talk.exe)"}) {
    procs_.Start(kPF + p);
  }

  auto r = run({"-show-browsers"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_TRUE(r.Out.starts_with("browser lock: off\n"
                                "allowed by exception: [PaleMoon.exe notepad.exe]\n"
                                "blocked from launching: 42 executables\n"
                                "sweep for anything else: every 1m30s\n\n" +
                                launchRow("BROWSER", "EXECUTABLE", "LAUNCH BLOCK") +
                                launchRow("360 Secure Browser", "360chrome.exe", "not applied")))
      << r.Out;
  EXPECT_NE(r.Out.find(launchRow("Opera", "opera.exe", "in place")), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(launchRow("Arc", "arc.exe", "not applied")), std::string::npos) << "another tool's entry";
  EXPECT_EQ(r.Out.find(launchRow("Pale Moon", "palemoon.exe", "not applied")), std::string::npos) << "excepted, so not in the launch table";

  const std::vector<std::vector<std::string>> want = {
      {"notepad.exe", "allowed", "an exception you added"},
      {"palemoon.exe", "allowed", "an exception you added"},
      {"talk.exe", "left alone", "Chromium inside an application, not a browser (libcef.dll, the Chromium Embedded "
                                 "Framework)"},
      {"vivaldi.exe", "left alone", "Vivaldi, which Brisel filters"},
      {"writer.exe", "would be closed", "a copy of Slimjet renamed to writer.exe"},
  };

  EXPECT_EQ(runningRows(r.Out, {"talk.exe", "vivaldi.exe", "notepad.exe", "writer.exe", "palemoon.exe"}), want)
      << r.Out;
  EXPECT_TRUE(r.Out.ends_with("\n\nThe lock is off, so nothing above is being stopped.\n")) << r.Out;
}

TEST_F(BrowsersCommandTest, LockAndUnlock) {
  config::Config c = withPassword();
  c.Lock.Allow = {"opera.exe"};
  save(c);
  ASSERT_TRUE(appblock::BlockLaunch("opera.exe", ""));  // an excepted browser blocked earlier
  ASSERT_TRUE(appblock::BlockLaunch("game.exe", ""));   // a program block of the owner's
  appblock::testing::PutIfeo("notepad.exe", {{"Debugger", platform::RegValue::Sz("other.exe")}});
  // Another tool's debugger on a browser the lock blocks comes back when it
  // is unlocked.
  appblock::testing::PutIfeo("arc.exe", {{"Debugger", platform::RegValue::Sz("vsjitdebugger.exe")}});

  auto locked = run({"-lock-browsers"});
  ASSERT_EQ(locked.Code, 0) << locked.Err;
  EXPECT_TRUE(locked.Out.ends_with(
      "Blocked 42 browsers Brisel cannot filter.\nAllowed by exception: [opera.exe]\n\nNote: browser_lock.enabled is "
      "off in the settings, so a running engine will remove these at its next settings change or restart. Turn it on "
      "under Browsers to keep them.\n\nRun -unlock-browsers to remove them, or -restore-apps to remove every launch "
      "block Brisel has applied.\n"))
      << locked.Out;
  EXPECT_TRUE(appblock::testing::IfeoExists("arc.exe"));
  EXPECT_FALSE(appblock::testing::IfeoExists("firefox.exe")) << "shared with a supported browser";
  EXPECT_EQ(run({"-lock-browsers"}).Code, 0) << "a second run rewrites the same blocks";

  // Taking them off asks the service password, as -restore-apps does.
  EXPECT_EQ(run({"-unlock-browsers"}, "\n").Code, 4);
  EXPECT_EQ(run({"-unlock-browsers", "-password", "wrong horse"}).Code, 3);
  EXPECT_TRUE(appblock::testing::IfeoExists("arc.exe")) << "nothing removed without the password";
  auto unlocked = run({"-unlock-browsers", "-password", "correct horse"});
  ASSERT_EQ(unlocked.Code, 0) << unlocked.Err;
  EXPECT_TRUE(unlocked.Out.ends_with("Removed 43 browser launch blocks.\n")) << unlocked.Out;
  EXPECT_EQ(appblock::testing::IfeoValues("arc.exe"),
            (appblock::testing::Values{{"Debugger", platform::RegValue::Sz("vsjitdebugger.exe")}}));
  EXPECT_FALSE(appblock::testing::IfeoExists("opera.exe")) << "the full unsupported set, exceptions included";
  EXPECT_TRUE(appblock::testing::IfeoExists("game.exe"));
  EXPECT_EQ(appblock::testing::IfeoValues("notepad.exe").at("Debugger"), platform::RegValue::Sz("other.exe"));
  EXPECT_FALSE(load().Lock.Enabled) << "the settings are untouched";
}

// Fault mended: -unlock-browsers took off every launch block of a browser
// the lock stops, the person's own block of one included, while the
// settings still asked for it. Only the lock's own go; a rule switched off
// in the settings asks for nothing, so its browser is unlocked too.
TEST_F(BrowsersCommandTest, UnlockLeavesThePersonsOwnBrowserBlocks) {
  struct Case {
    std::string name;
    bool appsEnabled;
    bool operaBlocked;  // after -unlock-browsers
  };
  const Case cases[] = {
      {"the person's own block of a browser", true, true},
      {"a rule in settings whose blocking is switched off", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save(withPassword());
    auto own = run({"-block-app", "opera.exe"});
    ASSERT_EQ(own.Code, 0) << own.Err;
    config::Config cfg = load();
    ASSERT_EQ(cfg.Apps.Rules.size(), 1u);
    cfg.Apps.Enabled = c.appsEnabled;
    save(cfg);
    ASSERT_TRUE(appblock::testing::IfeoExists("opera.exe"));
    auto locked = run({"-lock-browsers"});
    ASSERT_EQ(locked.Code, 0) << locked.Err;
    auto unlocked = run({"-unlock-browsers", "-password", "correct horse"});
    ASSERT_EQ(unlocked.Code, 0) << unlocked.Err;
    EXPECT_EQ(appblock::testing::IfeoExists("opera.exe"), c.operaBlocked);
    EXPECT_FALSE(appblock::testing::IfeoExists("arc.exe")) << "the lock's own block is taken off";
    EXPECT_EQ(load().Apps.Rules.size(), 1u) << "the settings are untouched";
    ASSERT_EQ(run({"-restore-apps", "-password", "correct horse"}).Code, 0);
  }
}

}  // namespace
}  // namespace brisel::svc
