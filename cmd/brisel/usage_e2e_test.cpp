// The built brisel measuring a scripted session of its own machine: a
// browser on two sites and an editor in front in turn, the settings file
// switching measuring off under it, the record written when it quits and
// read back, each program under its display name, by its own usage screen
// and by the engine's -show-usage, then cleared; and a usage database it
// cannot open named on the screen.
#include <map>

#include <gtest/gtest.h>

#include "cmd/brisel/running_ui.h"
#include "internal/configfile/store.h"
#include "internal/platform/processes.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/program.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/usage/store.h"

namespace brisel::ui {
namespace {

namespace script = platform::script;

class UsageE2E : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(script::SignInSession(1, "alice"));
    SaveApps(true);
  }
  void TearDown() override {
    for (pid_t p : programs_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }
  void SaveApps(bool on) {
    config::Config c = config::Default();
    c.Usage.Apps = on;
    ASSERT_TRUE(config::Save(settings_, c));
  }
  // A program of that file name running for the test, and its window.
  script::Window Launch(const std::string& exe, uint64_t hwnd, std::optional<std::string> address) {
    const pid_t p = testsupport::StartProgram(Path(exe), 300);
    EXPECT_GT(p, 0);
    programs_.push_back(p);
    return script::Window{hwnd, static_cast<uint32_t>(p), exe, std::move(address)};
  }
  // Lets the session stay as it is for a while: the interface samples it
  // every 5 seconds, so this spans at least two samples.
  static void Hold() { (void)Context::Background().Wait(Second * 11); }
  // The interface in session 1 with that usage database.
  std::unique_ptr<RunningUI> Interface(const std::string& db, const std::string& out) {
    return std::make_unique<RunningUI>(
        std::vector<std::string>{std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/brisel", "-config", settings_,
                                 "-usage-db", db},
        machine_.Root(), Path(out), std::vector<std::string>{"BRISEL_SIM_SESSION=1"});
  }

  platform::ScopedMachine machine_;
  const std::string settings_ = config::DefaultPath().value();
  std::vector<pid_t> programs_;
};

TEST_F(UsageE2E, MeasuresTheSessionAndWritesItWhenItQuits) {
  const std::string db = Path("usage.db");
  script::Window chrome = Launch("chrome.exe", 5, "https://a.test/x");
  const script::Window editor = Launch("Editor.exe", 7, std::nullopt);
  // Chrome describes itself in its version resource; the editor does not.
  ASSERT_TRUE(script::SetFileVersion(
      Path("chrome.exe"), platform::FileVersionInfo{{{0x0409, 0x04b0}}, "Google LLC", "", "", "Google Chrome"}));
  {
    auto started = Interface(db, "ui.out");
    RunningUI& ui = *started;
    ASSERT_TRUE(ui.Started()) << ui.Err();
    EXPECT_TRUE(testsupport::Eventually([&] { return ui.Call("Usage", Json{{"hours", 24}})["measuring"] == true; }))
        << ui.Err();
    ASSERT_TRUE(script::SetForeground(1, chrome));
    Hold();
    chrome.address_bar = "https://www.b.test/";
    ASSERT_TRUE(script::SetForeground(1, chrome));
    Hold();
    ASSERT_TRUE(script::SetForeground(1, editor));
    Hold();
    // Switched off in the file, measuring stops at the next 5-second look.
    SaveApps(false);
    EXPECT_TRUE(testsupport::Eventually([&] { return ui.Call("Usage", Json{{"hours", 24}})["measuring"] == false; }));
    EXPECT_EQ(ui.Stop(), 0) << ui.Err();
  }

  // What it wrote, as the screen of the next start shows it.
  SaveApps(true);
  auto started = Interface(db, "ui2.out");
  RunningUI& ui = *started;
  ASSERT_TRUE(ui.Started()) << ui.Err();
  const Json u = ui.Call("Usage", Json{{"hours", 24}});
  std::map<std::string, int64_t> apps;
  std::map<std::string, std::string> names;
  for (const Json& a : u["apps"]) {
    apps[a["exe"]] = a["seconds"];
    names[a["exe"]] = a["name"];
  }
  EXPECT_GT(apps["chrome.exe"], 0) << u;
  EXPECT_GT(apps["editor.exe"], 0) << u;
  EXPECT_EQ(apps.size(), 2u) << u;
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"chrome.exe", "Google Chrome"}, {"editor.exe", "Editor"}}))
      << "a program is named by its version description, else by its file name";
  const Json today = ui.Call("UsagePeriod", Json{{"kind", "day"}, {"offset", 0}});
  std::map<std::string, int64_t> sites;
  for (const Json& s : today["siteTimes"]) sites[s["site"]] = s["seconds"];
  EXPECT_GT(sites["a.test"], 0) << today;
  EXPECT_GT(sites["b.test"], 0) << today;

  // The engine's report reads the same file.
  auto shown = svc::testing::RunProgram(
      {svc::testing::SvcBinary(), "-show-usage", "-usage-db", db, "-config", settings_}, machine_.Root());
  EXPECT_EQ(shown.Code, 0) << shown.Err;
  EXPECT_NE(shown.Out.find("across 2 applications"), std::string::npos) << shown.Out;
  EXPECT_NE(shown.Out.find("Google Chrome"), std::string::npos) << "named as the interface recorded it: " << shown.Out;

  EXPECT_EQ(ui.Call("ClearUsage")["ok"], true);
  EXPECT_TRUE(ui.Call("Usage", Json{{"hours", 24}})["apps"].is_null());
  EXPECT_EQ(ui.Stop(), 0) << ui.Err();
}

// Numbers at the edge of their type, as a page (or any program holding
// the token) may send them: 2^64-1 once read as -1 and answered
// "Yesterday", and a day 9e15 back showed the year 2437540. A number past
// every whole number is refused with a sentence; a period before the
// calendar's first day is held to its first, with a warning.
TEST_F(UsageE2E, NumbersPastTheirTypeAreRefusedOrHeld) {
  auto started = Interface(Path("usage.db"), "ui.out");
  RunningUI& ui = *started;
  ASSERT_TRUE(ui.Started()) << ui.Err();
  const Json refused = ui.Answer("UsagePeriod", Json{{"kind", "day"}, {"offset", UINT64_MAX}});
  EXPECT_EQ(refused.value("error", ""),
            "offset in the call to UsagePeriod was sent 18446744073709551615, which is too large a number to be read "
            "as a whole number")
      << refused;
  for (const Json& offset : {Json(-9e15), Json(INT64_MIN)}) {
    SCOPED_TRACE(offset.dump());
    const Json far = ui.Call("UsagePeriod", Json{{"kind", "day"}, {"offset", offset}});
    const std::string from = far["period"]["from"].get<std::string>();
    EXPECT_EQ(from.substr(0, 5), "0001-") << far["period"];
    EXPECT_EQ(far["period"]["to"].get<std::string>().substr(0, 5), "0001-") << far["period"];
    EXPECT_NE(far["warnings"].dump().find("there is no day that far back"), std::string::npos) << far["warnings"];
  }
  EXPECT_EQ(ui.Call("UsagePeriod", Json{{"kind", "day"}, {"offset", -1}})["windowLabel"], "Yesterday");
  EXPECT_EQ(ui.Stop(), 0) << ui.Err();
}

TEST_F(UsageE2E, AnUnopenableDatabaseIsNamedAndNothingIsMeasured) {
  ASSERT_TRUE(WriteFileAtomic(Path("file"), "not a folder"));
  const std::string db = Path("file/usage.db");
  auto started = Interface(db, "ui.out");
  RunningUI& ui = *started;
  ASSERT_TRUE(ui.Started()) << ui.Err();
  const Json u = ui.Call("Usage", Json{{"hours", 24}});
  EXPECT_EQ(u["measuring"], false);
  EXPECT_NE(u["warnings"].dump().find("could not open the usage database at " + db), std::string::npos) << u;
  EXPECT_NE(ui.Err().find("usage tracking is off: the database could not be opened"), std::string::npos) << ui.Err();
  EXPECT_EQ(ui.Stop(), 0);
}

}  // namespace
}  // namespace brisel::ui
