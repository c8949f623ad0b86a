// The session-watch and site-reader modes as the service runs them: the
// built brisel-svc started in a simulated session, its site reader started
// by it, the desktop scripted, the JSON lines read from its pipe.
#include "cmd/brisel-svc/sessionwatch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/json.h"
#include "internal/limits/limits.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/testsupport/program.h"

namespace brisel::svc {
namespace {

namespace script = platform::script;
using platform::KeyInput;

class SessionWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(script::SignInSession(1, "alice"));
    browser_ = testsupport::StartProgram(dir_.Path("chrome.exe"), 60);
    ASSERT_GT(browser_, 0);
    ASSERT_TRUE(script::SetForeground(1, Window("https://www.video.test/watch?v=1")));
  }
  void TearDown() override {
    if (watch_) watch_->Stop();
    kill(browser_, SIGKILL);
    waitpid(browser_, nullptr, 0);
  }
  script::Window Window(std::string bar, std::string title = "Video") {
    return script::Window{7, static_cast<uint32_t>(browser_), std::move(title), std::move(bar)};
  }
  void Blocked(std::vector<std::string> sites) {
    limits::Ledger l;
    l.Day = limits::dayOf(Time::Now());
    l.Blocked = std::move(sites);
    ASSERT_TRUE(limits::Write(dir_.Path(""), l));
  }
  void StartWatch(std::vector<std::string> args) {
    auto h = session::Start(1, testing::SvcBinary(), args);
    ASSERT_TRUE(h) << h.error().Message();
    watch_ = std::move(*h);
    lines_.emplace(watch_->Out);
  }
  // The next line as JSON; null when none came within 40 s (a watch and its
  // reader can be slow to start on a loaded machine).
  Json Next() {
    auto line = lines_->Next(Second * 40);
    if (!line) return nullptr;
    auto j = ParseJSON(*line);
    return j ? *j : Json(*line);
  }
  // Lines until one equals want, since lines written before a change the
  // test just made may still be on their way; gives the last line read.
  Json Until(const Json& want) {
    Json got;
    for (int i = 0; i < 10; i++) {
      got = Next();
      if (got == want || got.is_null()) break;
    }
    return got;
  }
  // The first four keys sent in session 1 (Ctrl+W pressed again on each
  // later cycle adds more).
  std::vector<script::SentKey> FirstKeys() {
    auto keys = *script::KeysSent(1);
    keys.resize(std::min<size_t>(keys.size(), 4));
    return keys;
  }

  platform::ScopedMachine m_;
  testsupport::TempDir dir_;
  pid_t browser_ = 0;
  std::optional<session::Helper> watch_;
  std::optional<session::LineReader> lines_;
};

// The first line comes at once with the browser and its site; once the
// site is used up its tab gets Ctrl+W and the site is no longer reported.
TEST_F(SessionWatchTest, ReportsTheSiteInFrontAndClosesASpentOne) {
  Blocked({"other.test"});
  StartWatch({"-session-watch", "3m0s", dir_.Path("")});
  EXPECT_EQ(Next(), (Json{{"exe", "chrome.exe"}, {"active", true}, {"site", "www.video.test"}}));
  EXPECT_TRUE(script::KeysSent(1)->empty());
  Blocked({"video.test"});
  const Json noSite{{"exe", "chrome.exe"}, {"active", true}};
  EXPECT_EQ(Until(noSite), noSite);
  EXPECT_EQ(Next(), noSite);
  EXPECT_EQ(FirstKeys(), (std::vector<script::SentKey>{
                                      {7, KeyInput{17, false}}, {7, KeyInput{87, false}}, {7, KeyInput{87, true}},
                                      {7, KeyInput{17, true}}}));
  // Locked: an empty object.
  ASSERT_TRUE(script::SetSessionLocked(1, true));
  EXPECT_EQ(Until(Json::object()), Json::object());
}

// A reader that hangs is given up after 3 s and its problem sent once; the
// next cycle starts a fresh reader, which answers.
TEST_F(SessionWatchTest, AHangingReaderIsReplaced) {
  ASSERT_TRUE(script::SetAddressBarDelay(1, Second * 5));
  StartWatch({"-session-watch"});
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Next(), (Json{{"exe", "chrome.exe"},
                          {"active", true},
                          {"problem", "the address bar reader did not answer in time"}}));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
  ASSERT_TRUE(script::SetAddressBarDelay(1, Duration(0)));
  const Json site{{"exe", "chrome.exe"}, {"active", true}, {"site", "www.video.test"}};
  EXPECT_EQ(Until(site), site);
  ASSERT_TRUE(script::SetForeground(1, Window("not an address", "Search")));
  const Json problem{{"exe", "chrome.exe"},
                     {"active", true},
                     {"problem", "reading the address bar: the address bar holds no address (14 characters)"}};
  EXPECT_EQ(Until(problem), problem);
}

// A reader whose start takes longer than an answer may is waited for, not
// ended and started again forever; one that cannot start at all is a
// problem the service hears of.
TEST_F(SessionWatchTest, AReaderSlowToStartIsWaitedFor) {
  ASSERT_TRUE(script::SetAutomationStartDelay(1, Second * 5));
  StartWatch({"-session-watch"});
  EXPECT_EQ(Next(), (Json{{"exe", "chrome.exe"}, {"active", true}, {"site", "www.video.test"}}));
  ASSERT_TRUE(script::SetAutomationStartDelay(1, Duration(0)));
  // Watch and reader restarted; the new reader fails to set up.
  watch_->Stop();
  ASSERT_TRUE(script::FailWith("CoCreateInstance", 0x80040154u, "CUIAutomation"));
  StartWatch({"-session-watch"});
  EXPECT_EQ(Next(), (Json{{"exe", "chrome.exe"},
                          {"active", true},
                          {"problem", "the address bar reader stopped: the pipe ended"}}));
}

}  // namespace
}  // namespace brisel::svc
