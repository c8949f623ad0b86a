// The usage screen's bound methods over the interface's own tracker: the
// window asked for, whether this process measures, the settings followed
// from the file and from a save, and clearing the record.
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "cmd/brisel/methods_fixture.h"
#include "internal/base/file.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/usage/store.h"

namespace brisel::ui {
namespace {

class UsageMethodsTest : public MethodsTest {
 protected:
  void SetApps(bool on) {
    config::Config c = FileExists(settings_) ? Stored() : config::Default();
    c.Usage.Apps = on;
    ASSERT_TRUE(config::Save(settings_, c));
  }
  bool Measuring() { return Call("Usage", Json{{"hours", 24}})["measuring"].get<bool>(); }

  testsupport::TempDir dir_;
  const std::string db_ = dir_.Path("usage.db");
};

TEST_F(UsageMethodsTest, NoTrackerNoMeasuringAndNothingToClear) {
  app_->SetUsagePath(db_);
  for (const Json& hours : {Json{{"hours", 0}}, Json{{"hours", -3}}, Json::array()}) {
    EXPECT_EQ(Call("Usage", hours)["windowLabel"], "the last 24 hours") << hours;
  }
  EXPECT_EQ(Call("Usage", Json{{"hours", 36}})["windowLabel"], "the last 36 hours");
  const Json today = Call("UsagePeriod", Json{{"kind", "day"}, {"offset", 0}});
  EXPECT_EQ(today["windowLabel"], "Today");
  EXPECT_EQ(today["period"]["priorLabel"], "the day before, to the same point");
  EXPECT_EQ(today["measuring"], false);
  EXPECT_TRUE(today["hourly"].is_null()) << "a period has no hourly list";
  EXPECT_FALSE(today.contains("series")) << "left out when empty";
  EXPECT_FALSE(Call("Usage", Json{{"hours", 24}}).contains("period"));
  const Json cleared = Call("ClearUsage", Json::array());
  EXPECT_EQ(cleared["ok"], false);
  EXPECT_EQ(cleared["error"], "no usage database is open");
}

// A database that cannot be opened leaves this process not measuring, and
// the screen says where it looked.
TEST_F(UsageMethodsTest, AnUnopenableDatabaseIsNamedOnTheScreen) {
  SetApps(true);
  ASSERT_TRUE(WriteFileAtomic(dir_.Path("file"), "not a folder"));
  const std::string bad = dir_.Path("file/usage.db");
  app_->SetUsagePath(bad);
  app_->startTracker();
  const Json u = Call("Usage", Json{{"hours", 24}});
  EXPECT_EQ(u["measuring"], false);
  EXPECT_EQ(u["warnings"].back(),
            "tracking is switched on, but this session could not open the usage database at " + bad +
                ", so nothing is being measured. Closing Brisel from the notification area and opening it again is "
                "the first thing to try.")
      << u["warnings"];
  EXPECT_EQ(Call("ClearUsage", Json::array())["error"], "no usage database is open");
}

// The page may call as soon as the shell listens, while the program's start
// is still opening the usage database: those calls wait for it and answer
// as they would after it, rather than say the database could not be opened.
TEST_F(UsageMethodsTest, CallsMadeWhileTheTrackerStartsWaitForIt) {
  SetApps(true);
  app_->SetUsagePath(db_);
  app_->ExpectTracker();
  auto usage = std::async(std::launch::async, [&] { return Call("Usage", Json{{"hours", 24}}); });
  auto cleared = std::async(std::launch::async, [&] { return Call("ClearUsage", Json::array()); });
  app_->startTracker();
  const Json u = usage.get();
  for (const Json& w : u["warnings"])
    EXPECT_EQ(w.get<std::string>().find("could not open the usage database"), std::string::npos) << w;
  EXPECT_EQ(cleared.get()["ok"], true) << "cleared the database opened meanwhile";
  EXPECT_TRUE(testsupport::Eventually([&] { return Measuring(); }));
}

// A start that ends before the tracker was started lets a waiting call go.
TEST_F(UsageMethodsTest, AStopEndsTheWaitForATrackerNeverStarted) {
  app_->SetUsagePath(db_);
  app_->ExpectTracker();
  auto cleared = std::async(std::launch::async, [&] { return Call("ClearUsage", Json::array()); });
  app_->stopTracker();
  EXPECT_EQ(cleared.get()["error"], "no usage database is open");
}

// The tracker starts even with measuring off (the file is there at once),
// follows the file within its 5-second look and a save from the window at
// once, and clearing empties the record it writes.
TEST_F(UsageMethodsTest, TheTrackerFollowsTheSettingsAndClears) {
  app_->SetUsagePath(db_);
  app_->startTracker();
  EXPECT_TRUE(std::filesystem::exists(db_));
  EXPECT_FALSE(Measuring());
  const Json off = Call("Usage", Json{{"hours", 24}});
  EXPECT_EQ(off["warnings"][0],
            "application usage tracking is off, so no time is being recorded. Turn it on under Settings, in What is "
            "recorded.");

  SetApps(true);
  if (const Json early = Call("Usage", Json{{"hours", 24}}); early["measuring"] == false) {
    EXPECT_EQ(early["warnings"].back(),
              "tracking is switched on but has not reached this session yet, so nothing is being measured. It "
              "should start within a few seconds; if it does not, reopen Brisel from the notification area.");
  }
  EXPECT_TRUE(testsupport::Eventually([&] { return Measuring(); }));
  config::Config c = Stored();
  c.Usage.Apps = false;
  const Json saved = Call("SaveSettings", Json{{"settings", config::ToJSON(c)}, {"password", ""}, {"base", config::ToJSON(Stored())}});
  ASSERT_EQ(saved["ok"], true) << saved;
  EXPECT_FALSE(Measuring()) << "a save from the window takes effect at once";

  auto rw = usage::Store::Open(db_, false);
  ASSERT_TRUE(rw) << rw.error().Message();
  const Time h = Time::Now().Truncate(Hour);
  const usage::Entry row{usage::Key{h, "app", "editor.exe"}, usage::Bucket{5000, 1}};
  ASSERT_TRUE((*rw)->Add(Context::Background(), {row}));
  EXPECT_EQ((*(*rw)->Apps(Context::Background(), h, h)).size(), 1u);
  EXPECT_EQ(Call("ClearUsage", Json::array())["ok"], true);
  EXPECT_TRUE((*(*rw)->Apps(Context::Background(), h, h)).empty());
  app_->stopTracker();
  EXPECT_EQ(Call("ClearUsage", Json::array())["error"], "no usage database is open");
}

}  // namespace
}  // namespace brisel::ui
