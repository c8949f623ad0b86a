// The watchers look by look over real settings, a real limits ledger and a
// real browser-lock journal on a simulated machine: once-only notices stay
// once a day across restarts and while their record cannot be written,
// stopped browsers come in journal order, urgent messages and new versions
// once, and a message the real panel dropped comes again at the next look.
#include "cmd/brisel/watchers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "internal/banner/banner.h"
#include "internal/base/file.h"
#include "internal/browserlock/sweeper.h"
#include "internal/configfile/store.h"
#include "internal/limits/limits.h"
#include "internal/platform/notice_window.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"

namespace brisel::ui {
namespace {

// A panel that records what it is given, and can refuse.
class Recorder final : public notify::Sender {
 public:
  Status Notify(const std::string& title, const std::string&) override {
    std::lock_guard lock(mu_);
    if (refuse) return Fail(Error("the notification panel window was not created"));
    titles_.push_back(title);
    return Ok();
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(titles_, {});
  }
  bool refuse = false;

 private:
  std::mutex mu_;
  std::vector<std::string> titles_;
};

class WatchersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uiapi::Options o;
    o.SettingsPath = settings_;
    o.DatabasePath = JoinPath(DirName(settings_), "brisel.db");
    api_ = std::make_unique<uiapi::API>(uiapi::API::New(o).value());
    ASSERT_TRUE(MakeDirs(DirName(settings_)));
  }
  Watchers watchers(NoticesSent& sent) { return Watchers{*api_, panel_, sent, Time::Now, nullptr, nullptr}; }
  // A game limited to ten minutes a day, of which `usedSeconds` are used.
  void limitGame(int64_t usedSeconds) {
    config::Config c = config::Default();
    c.Limits.Enabled = true;
    config::TimeLimit r;
    r.Exe = "game.exe";
    r.Weekdays = r.Weekend = 10;
    c.Limits.Rules = {r};
    Status saved = config::Save(settings_, c);
    ASSERT_TRUE(saved) << saved.error().Message();
    limits::Ledger l;
    l.Day = limits::dayOf(Time::Now());
    l.Used["game.exe"] = usedSeconds * 1000;
    ASSERT_TRUE(limits::Write(DirName(settings_), l));
  }

  platform::ScopedMachine machine_;
  const std::string settings_ = config::DefaultPath().value();
  std::unique_ptr<uiapi::API> api_;
  Recorder panel_;
};

TEST_F(WatchersTest, LimitNoticesOnceADayAcrossRestarts) {
  limitGame(310);
  {
    NoticesSent sent(NoticeFile());
    const Watchers w = watchers(sent);
    panel_.refuse = true;
    w.CheckLimits();  // not shown, so not recorded
    panel_.refuse = false;
    w.CheckLimits();
    w.CheckLimits();
    EXPECT_EQ(panel_.Take(), std::vector<std::string>{"5 minutes of game.exe left today"});
  }
  NoticesSent restarted(NoticeFile());
  const Watchers w = watchers(restarted);
  w.CheckLimits();
  EXPECT_TRUE(panel_.Take().empty()) << "already shown today";
  limitGame(600);
  w.CheckLimits();
  w.CheckLimits();
  EXPECT_EQ(panel_.Take(), std::vector<std::string>{"Time's up for game.exe today"});

  config::Config c;
  ASSERT_TRUE(config::Load(settings_, &c));
  c.Limits.Enabled = false;
  ASSERT_TRUE(config::Save(settings_, c));
  NoticesSent fresh(Fail(Error("no folder")));
  EXPECT_TRUE(fresh.Sent("anything")) << "a record that cannot be located counts every key as shown";
}

// A record that cannot be written used to bring the same notice back at
// every look all day; the keys shown are kept in memory too.
TEST_F(WatchersTest, AnUnwritableRecordStillShowsOnce) {
  limitGame(310);
  const std::string blocker = JoinPath(DirName(settings_), "blocker");
  ASSERT_TRUE(WriteFileAtomic(blocker, "a file where the folder should be"));
  NoticesSent sent(JoinPath(blocker, "notices-sent.txt"));
  const Watchers w = watchers(sent);
  for (int i = 0; i < 3; i++) w.CheckLimits();
  EXPECT_EQ(panel_.Take(), std::vector<std::string>{"5 minutes of game.exe left today"});
}

TEST_F(WatchersTest, RecordLinesAreTrimmed) {
  const std::string path = JoinPath(DirName(settings_), "notices-sent.txt");
  ASSERT_TRUE(WriteFileAtomic(path, "update-1.1.0\nupdate-1.2.0  \r\nmessage-a"));
  NoticesSent sent(path);
  EXPECT_TRUE(sent.Sent("update-1.2.0"));
  EXPECT_TRUE(sent.Sent("message-a"));
  EXPECT_FALSE(sent.Sent("update-1.2"));
  sent.Mark("message-b");
  EXPECT_EQ(ReadFile(path).value(), "update-1.1.0\nupdate-1.2.0  \r\nmessage-a\nmessage-b\n");
}

TEST_F(WatchersTest, StoppedBrowsersInJournalOrder) {
  NoticesSent sent(NoticeFile());
  const Watchers w = watchers(sent);
  const Time start = Time::Now();
  Time watermark = start;
  browserlock::Journal journal(browserlock::DefaultJournalPath(api_->DatabasePath()));
  auto stop = [](Time at, std::string name) { return browserlock::Stopped{at, name, "x.exe", "", "why", true}; };
  ASSERT_TRUE(journal.Append({stop(start - Second, "Old"), stop(start + Second, "Tor"), stop(start + Second * 2, "Opera")}));
  w.CheckBrowserLock(watermark);
  EXPECT_EQ(panel_.Take(), (std::vector<std::string>{"Tor was closed", "Opera was closed"}));
  w.CheckBrowserLock(watermark);
  EXPECT_TRUE(panel_.Take().empty());
  ASSERT_TRUE(journal.Append({stop(start + Second * 3, "Brave")}));
  w.CheckBrowserLock(watermark);
  EXPECT_EQ(panel_.Take(), std::vector<std::string>{"Brave was closed"});
}

TEST_F(WatchersTest, UrgentMessagesAndNewVersionsOnce) {
  NoticesSent sent(NoticeFile());
  Watchers w = watchers(sent);
  auto msg = [](std::string id, std::string level) {
    messages::Message m;
    m.ID = id;
    m.Level = level;
    m.Title = "title " + id;
    return m;
  };
  w.messages = [&] { return Result<std::vector<messages::Message>>({msg("a", "urgent"), msg("b", "info"), msg("c", "urgent")}); };
  w.update = [] { return Result<std::optional<std::string>>(std::optional<std::string>("1.2.0")); };
  panel_.refuse = true;
  w.CheckUpdate();
  w.CheckMessages();
  panel_.refuse = false;
  for (int i = 0; i < 2; i++) {
    w.CheckUpdate();
    w.CheckMessages();
  }
  EXPECT_EQ(panel_.Take(), (std::vector<std::string>{"Brisel 1.2.0 is available", "title a", "title c"}));
}

// The real panel holds one notice on show and three waiting. A new version
// and three urgent messages arrive while one notice is on show: the third
// message finds three waiting and is dropped. It used to be recorded as
// shown all the same and so was lost for good; now only what the panel
// took is recorded, and the next look shows the rest.
TEST_F(WatchersTest, ADroppedUrgentMessageIsNotRecordedAndComesAtTheNextLook) {
  banner::Banner panel(banner::Options{nullptr, false, Second * 3600});
  panel.Start();
  auto shown = [] { return platform::script::NoticesShown().size(); };
  ASSERT_TRUE(panel.Notify("example.test was blocked", ""));
  ASSERT_TRUE(testsupport::Eventually([&] { return shown() == 1; }));

  NoticesSent sent(NoticeFile());
  Watchers w{*api_, panel, sent, Time::Now, nullptr, nullptr};
  auto msg = [](std::string id) {
    messages::Message m;
    m.ID = id;
    m.Level = "urgent";
    m.Title = "title " + id;
    return m;
  };
  w.messages = [&] { return Result<std::vector<messages::Message>>({msg("a"), msg("b"), msg("c")}); };
  w.update = [] { return Result<std::optional<std::string>>(std::optional<std::string>("1.2.0")); };
  const std::string record = NoticeFile().value();
  w.CheckUpdate();
  w.CheckMessages();
  EXPECT_EQ(ReadFile(record).value_or(""), "update-1.2.0\nmessage-a\nmessage-b\n") << "c was never shown";

  for (size_t n = 2; n <= 4; n++) {  // each click dismisses the notice on show; the next follows
    panel.Click(5, 5);
    ASSERT_TRUE(testsupport::Eventually([&] { return shown() == n; }));
  }
  panel.Click(5, 5);
  w.CheckUpdate();
  w.CheckMessages();
  ASSERT_TRUE(testsupport::Eventually([&] { return shown() == 5; }));
  EXPECT_EQ(ReadFile(record).value_or(""), "update-1.2.0\nmessage-a\nmessage-b\nmessage-c\n");
  const std::vector<std::string> titles = platform::script::NoticesShown();
  EXPECT_EQ(titles.back(), "title c\nOpen Brisel to read it.");
  EXPECT_EQ(titles[1].substr(0, titles[1].find('\n')), "Brisel 1.2.0 is available");
}

}  // namespace
}  // namespace brisel::ui
