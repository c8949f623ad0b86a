// The built interface as a person runs it, in Debian's chromium
// (frontend/test/running.mjs), with the test as the person's shell beside
// the page: a start while the page is open shows that page, and once the
// browser is closed every start opens the window again at once; the tray's
// resume and pause, chosen with brisel-sim, have the page read its held
// health report again, so Enforcement's count says what a fresh report
// says; a tray pause that needs the password is tried once,
// then asked in the page and tried with what was typed. Skipped without
// chromium or Playwright.
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/configfile/store.h"
#include "internal/guard/password.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/tray_icon.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

const std::string kSim = std::string(BRISEL_BINARY_DIR) + "/internal/platform/brisel-sim";
// No display: the program prints its window's address rather than opening
// an app window of its own, and the test's chromium is the only page.
const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY="};

// The test as the person's shell beside a page script: answers each of the
// script's asks (it writes <sync>-<name>), in order, with what its act
// returns, written to <sync>-<name>.done; on a thread of its own, ended
// with the object.
class ShellBeside {
 public:
  using Acts = std::vector<std::pair<std::string, std::function<Json()>>>;
  ShellBeside(std::string sync, Acts acts) : sync_(std::move(sync)), acts_(std::move(acts)) {
    thread_ = std::thread([this] {
      for (const auto& [name, act] : acts_) {
        const std::string asked = sync_ + "-" + name;
        if (!testsupport::Eventually([&] { return finished_ || FileExists(asked); }, 180) || finished_) return;
        if (!WriteFileAtomic(asked + ".done", CompactJSON(act()))) return;
      }
    });
  }
  ~ShellBeside() {
    finished_ = true;
    thread_.join();
  }

 private:
  std::string sync_;
  Acts acts_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

class RunningBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  }
  // The program's first start, its window's address traded for the token.
  void Start(const config::Config& c) {
    ASSERT_TRUE(config::Save(settings_, c));
    ui_.emplace(std::vector<std::string>{kUi}, machine_.Root(), out_, kNoDisplay);
    ASSERT_TRUE(ui_->Started()) << ui_->Err();
  }
  // brisel-sim's exit code choosing the tray's item.
  int Choose(const std::string& item) {
    return svc::testing::RunProgram({kSim, "tray-click", item}, machine_.Root()).Code;
  }
  // Waits until the tray offers the item (its refresh after a change made
  // in the window comes within 10 s), then chooses it.
  bool ChooseOnceOffered(const std::string& item) {
    return testsupport::Eventually([&] {
      auto icon = platform::script::TrayShown();
      return icon && *icon && std::ranges::any_of((*icon)->items, [&](const auto& i) { return i.text == item && i.enabled; });
    }, 60) && Choose(item) == 0;
  }
  Time PausedUntil() {
    config::Config now;
    return config::Load(settings_, &now) ? now.Filtering.PauseUntil : Time();
  }
  Json RunScript(std::vector<std::string> steps, ShellBeside::Acts acts, Json more = Json::object()) {
    more["sync"] = tmp_.Path("sync");
    more["steps"] = steps;
    ShellBeside shell(tmp_.Path("sync"), std::move(acts));
    return RunPageScript("running.mjs", ui_->URL(), std::move(more));
  }

  platform::ScopedMachine machine_;
  testsupport::TempDir tmp_{"ui-running"};
  const std::string settings_ = config::DefaultPath().value();
  const std::string out_ = tmp_.Path("ui.out");
  std::optional<RunningUI> ui_;
};

TEST_F(RunningBrowser, AStartAfterTheBrowserClosedOpensTheWindowAgain) {
  Start(ReadySettings());
  auto addresses = [&] {
    const std::string text = ReadFile(out_).value_or("");
    int n = 0;
    for (size_t at = text.find("Brisel's window: "); at != std::string::npos; at = text.find("Brisel's window: ", at + 1)) n++;
    return n;
  };
  auto startAgain = [&] { return svc::testing::RunProgram({kUi}, machine_.Root()).Code; };
  int second = -1;
  const Json r = RunScript({"shown"}, {{"second-start", [&] {
                                          second = startAgain();
                                          return Json(nullptr);
                                        }}});
  ASSERT_FALSE(r.contains("error")) << r.dump(2);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(r["shows"], 1) << "the open page is shown";
  EXPECT_EQ(addresses(), 1) << "while the page is open, a start opens no other window";
  EXPECT_EQ(r["problems"], Json::array());

  // The browser is closed now: every start opens the window again at once.
  for (int n : {2, 3, 4}) {
    EXPECT_EQ(startAgain(), 0);
    EXPECT_TRUE(testsupport::Eventually([&] { return addresses() == n; })) << "start " << n << ": " << ui_->Err();
  }
  EXPECT_EQ(ui_->Stop(), 0);
}

TEST_F(RunningBrowser, TrayResumesAndPausesHaveTheHeldReportReadAgain) {
  Start(ReadySettings());
  // Chooses the tray's item, waits for its change to land, and answers a
  // fresh report's count of gaps as the program gives it now.
  auto viaTray = [&](const std::string& item, bool pausing) {
    return [this, item, pausing] {
      if (!ChooseOnceOffered(item)) return Json{{"gaps", -1}};
      testsupport::Eventually([&] { return PausedUntil().IsZero() != pausing; });
      return Json{{"gaps", ui_->Call("Health").value("gaps", -1)}};
    };
  };
  const Json r = RunScript({"held", "pauseHere", "trayResume", "trayPause"},
                           {{"Resume Brisel", viaTray("Resume Brisel", false)},
                            {"Pause for 5 minutes", viaTray("Pause for 5 minutes", true)}});
  ASSERT_FALSE(r.contains("error")) << r.dump(2) << ui_->Err();

  const int before = r["gapsBefore"].get<int>();
  EXPECT_EQ(r["paused"]["gaps"], before + 1) << "the window's own pause is one more gap";
  EXPECT_EQ(r["paused"]["word"], "Paused");
  // Resumed from the tray: the banner and the count say what a fresh report
  // says, one gap fewer than while paused.
  EXPECT_EQ(r["resumed"]["fresh"], before);
  EXPECT_EQ(r["resumed"]["gaps"], r["resumed"]["fresh"]);
  EXPECT_NE(r["resumed"]["word"], "Paused");
  // Paused from the tray with no password set: one gap more again.
  EXPECT_EQ(r["trayPaused"]["fresh"], before + 1);
  EXPECT_EQ(r["trayPaused"]["gaps"], r["trayPaused"]["fresh"]);
  EXPECT_EQ(r["trayPaused"]["word"], "Paused");
  EXPECT_EQ(r["problems"], Json::array());
  EXPECT_EQ(ui_->Stop(), 0);
}

TEST_F(RunningBrowser, ATrayPauseThatNeedsThePasswordIsTriedOnceThenAsked) {
  constexpr std::string_view kPassword = "correct horse battery";
  config::Config c = ReadySettings();
  c.Protection.PasswordHash = guard::NewHash(kPassword).value().Text();
  Start(c);
  const Time before = Time::Now();
  const Json r = RunScript({"trayKey"}, {{"Pause for 1 hour", [&] { return Json(Choose("Pause for 1 hour")); }}},
                           Json{{"password", std::string(kPassword)}});
  ASSERT_FALSE(r.contains("error")) << r.dump(2) << ui_->Err();

  EXPECT_EQ(r["asked"]["title"], "Pause Brisel for 1 hour");
  EXPECT_EQ(r["asked"]["body"], "The settings password is required to weaken protection.");
  EXPECT_EQ(r["pausesBeforeAsking"], 0) << "the tray has tried already: the page asks first";
  EXPECT_EQ(r["pauses"], Json::array({Json{{"minutes", 60}, {"typed", true}}}));
  EXPECT_EQ(r["hero"], "Paused");
  EXPECT_GT(PausedUntil(), before + Minute * 59);
  // The one try without the password is the tray's own.
  const std::string log = ui_->Err();
  size_t warned = 0;
  for (size_t at = log.find("no password is set"); at != std::string::npos; at = log.find("no password is set", at + 1))
    warned++;
  EXPECT_EQ(warned, 1u) << log;
  EXPECT_EQ(r["problems"], Json::array());
  EXPECT_EQ(ui_->Stop(), 0);
}

}  // namespace
}  // namespace brisel::ui
