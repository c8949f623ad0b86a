// The browser lock of a running engine, in this process on a simulated
// machine: with the lock on, its own loop stops the unsupported browsers
// (renamed ones too) within a sweep or two, leaves the supported and
// allowed ones, and journals each stop beside the statistics database;
// with the lock off it stops nothing. The engine's listing is limited to
// this machine's programs so that parallel tests never meet.
#include <unistd.h>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/engine/engine_testing.h"
#include "cmd/brisel-svc/flags.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/browserlock/testing.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/sim_testing.h"

namespace brisel::svc {
namespace {

using browserlock::testing::FakeBrowsers;
using std::chrono::milliseconds;

const std::string kProgramFiles = R"(C:\Program Files\)";
// How long a browser the lock stops may take to end: sweeps are a second
// apart, and a loaded machine runs them late.
constexpr milliseconds kStopWait{20000};

class BrowserLockLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = machine_.Root() + "/ProgramData/Brisel";
    ASSERT_TRUE(MakeDirs(dir_));
    sink_ = std::make_shared<log::MemorySink>();
    log::SetSink(sink_);
  }
  void TearDown() override { log::SetSink(nullptr); }

  std::unique_ptr<Engine> start(bool lock_on) {
    config::Config c = config::Default();
    c.Filtering.Groups = config::NullableList<std::string>::Empty();
    c.Listener.Address = "127.0.0.1";
    c.Listener.Port = dnstest::FreePort();
    c.Upstream.Custom = "127.0.0.1:9";
    c.Upstream.Bootstrap = {"127.0.0.1:9"};
    c.Lock = {.Enabled = lock_on, .Allow = {"waterfox.exe"}, .SweepInterval = Second};
    EXPECT_TRUE(config::Save(dir_ + "/settings.json", c));
    auto e = std::make_unique<Engine>(testing::InProcessOptions(dir_, dir_ + "/settings.json"));
    browserlock::SweepHooks h;
    h.list = [root = machine_.Root()] { return browserlock::testing::RunningHere(root); };
    e->browserLock().SetSweepHooks(h);
    ctx_ = Context::WithCancel(Context::Background());
    if (Status st = e->Start(ctx_); !st) {
      ADD_FAILURE() << st.error().Message();
      return nullptr;
    }
    return e;
  }
  void stop(Engine& e) {
    ctx_.Cancel();
    EXPECT_TRUE(e.Stop(Context::WithTimeout(Context::Background(), Second * 10)));
  }
  std::string logText() const { return JoinStrings(sink_->Lines(), "\n"); }

  platform::ScopedMachine machine_;
  FakeBrowsers procs_;
  std::shared_ptr<log::MemorySink> sink_;
  Context ctx_ = Context::Background();
  std::string dir_;
};

TEST_F(BrowserLockLoop, StopsUnsupportedBrowsersAndJournalsThem) {
  const std::string opera = kProgramFiles + R"(Opera\opera.exe)", renamed = kProgramFiles + R"(Tools\notes.exe)",
                    chrome = kProgramFiles + R"(Google\chrome.exe)", waterfox = kProgramFiles + R"(Waterfox\waterfox.exe)",
                    slim = kProgramFiles + R"(Slimjet\slimjet.exe)";
  FakeBrowsers::Install(opera);
  FakeBrowsers::Install(renamed, browserlock::testing::Version("", "Slimjet", "slimjet.exe"));
  FakeBrowsers::Install(chrome);
  FakeBrowsers::Install(waterfox);
  FakeBrowsers::Install(slim);
  const pid_t p_opera = procs_.Start(opera), p_renamed = procs_.Start(renamed), p_chrome = procs_.Start(chrome),
              p_waterfox = procs_.Start(waterfox);

  auto e = start(true);
  ASSERT_TRUE(e);
  EXPECT_TRUE(procs_.Ended(p_opera, kStopWait)) << logText();
  EXPECT_TRUE(procs_.Ended(p_renamed, kStopWait)) << logText();
  EXPECT_FALSE(procs_.Ended(p_chrome));
  EXPECT_FALSE(procs_.Ended(p_waterfox));
  // A browser started later is stopped by a later sweep, and journalled.
  const pid_t p_slim = procs_.Start(slim);
  EXPECT_TRUE(procs_.Ended(p_slim, kStopWait)) << logText();
  stop(*e);

  const std::string log = logText();
  EXPECT_NE(log.find("msg=\"browser lock on\" blocked=42 excepted=waterfox.exe sweep=1s"), std::string::npos)
      << log;
  auto journal = browserlock::ReadJournal(dir_ + "/browser-lock.json");
  ASSERT_TRUE(journal.has_value()) << journal.error().Message();
  std::vector<std::string> got;
  for (const browserlock::Stopped& s : *journal) got.push_back(s.Exe + ": " + s.Why);
  // notes.exe is Slimjet renamed: Slimjet's later stop within the minute is
  // no news.
  const std::vector<std::string> want = {"opera.exe: an unsupported browser",
                                         "notes.exe: a copy of Slimjet renamed to notes.exe"};
  EXPECT_EQ(got, want);
  EXPECT_FALSE(procs_.Ended(p_chrome));
}

TEST_F(BrowserLockLoop, LockOffStopsNothing) {
  const std::string opera = kProgramFiles + R"(Opera\opera.exe)";
  FakeBrowsers::Install(opera);
  const pid_t p = procs_.Start(opera);
  auto e = start(false);
  ASSERT_TRUE(e);
  EXPECT_FALSE(procs_.Ended(p, milliseconds(2500)));
  stop(*e);
  EXPECT_EQ(logText().find("browser lock on"), std::string::npos);
  EXPECT_FALSE(FileExists(dir_ + "/browser-lock.json"));
}

}  // namespace
}  // namespace brisel::svc
