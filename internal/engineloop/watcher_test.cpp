#include "internal/engineloop/watcher.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <fstream>
#include <thread>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/configfile/store.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"

namespace brisel::engineloop {
namespace {

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = m_.Root() + "/data/settings.json";
    ASSERT_TRUE(MakeDirs(DirName(path_)));
    base_ = config::Default();
    ASSERT_TRUE(config::Save(path_, base_));
  }
  void Write(const std::string& text) { ASSERT_TRUE(WriteFileAtomic(path_, text)); }
  Watcher Make() { return Watcher(path_, base_, FingerprintOf(path_)); }

  platform::ScopedMachine m_;
  std::string path_;
  config::Config base_;
};

TEST_F(WatcherTest, Fingerprint) {
  Fingerprint a = FingerprintOf(path_);
  EXPECT_TRUE(a.Exists);
  EXPECT_GT(a.Size, 0);
  Fingerprint none = FingerprintOf(path_ + ".missing");
  EXPECT_EQ(none, Fingerprint{});
  // Touching the file does not change its fingerprint.
  utime(path_.c_str(), nullptr);
  EXPECT_EQ(FingerprintOf(path_), a);
}

TEST_F(WatcherTest, Edits) {
  struct Case {
    std::string name;
    std::function<void()> edit;
    bool dirty;
    bool wantChange;
    bool wantError;
  };
  auto encoded = *config::Encode(base_);
  const std::vector<Case> cases = {
      {"untouched", [] {}, false, false, false},
      {"touched only", [&] { utime(path_.c_str(), nullptr); }, false, false, false},
      {"same settings in another layout", [&] { Write("\xEF\xBB\xBF" + encoded + "\n\n"); }, true, false, false},
      {"a site added to the block list",
       [&] {
         config::Config c = base_;
         c.Filtering.Block = std::vector<std::string>{"later.test"};
         ASSERT_TRUE(config::Save(path_, c));
       },
       true, true, false},
      {"broken JSON", [&] { Write("{ broken"); }, true, false, true},
      {"deleted file reads as the defaults", [&] { std::remove(path_.c_str()); }, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(config::Save(path_, base_));
    Watcher w = Make();
    c.edit();
    EXPECT_EQ(w.dirty(), c.dirty);
    if (!c.dirty) continue;
    auto r = w.Reload();
    ASSERT_EQ(!r, c.wantError);
    if (c.wantError) {
      EXPECT_FALSE(w.dirty()) << "the same broken content is reported once";
      continue;
    }
    EXPECT_EQ(r->has_value(), c.wantChange);
    if (r->has_value()) {
      EXPECT_TRUE((**r).UserRulesChanged);
      EXPECT_EQ((**r).Old, base_);
    }
  }
}

// A time rewritten in another zone (the same instant) is no change to
// apply, but it is reported, so the settings in force take it as written.
TEST_F(WatcherTest, ATimeRewrittenInAnotherZoneIsReported) {
  // A day ahead, so the allowance is still running whenever the test runs.
  const Time until = Time::Unix(Time::Now().UnixSeconds() + 24 * 3600);
  base_.Filtering.AllowFor = {config::TimedAllow{"allowed.test", until.InOffset(5 * 3600)}};
  ASSERT_TRUE(config::Save(path_, base_));
  Watcher w = Make();
  config::Config rezoned = base_;
  rezoned.Filtering.AllowFor[0].Until = until.InOffset(-(3 * 3600 + 1800));
  ASSERT_TRUE(config::Save(path_, rezoned));
  auto r = w.Reload();
  ASSERT_TRUE(r && r->has_value());
  const config::Change& ch = **r;
  EXPECT_FALSE(ch.UserRulesChanged);
  EXPECT_TRUE(ch.Weakens.empty());
  ASSERT_EQ(ch.New.Filtering.AllowFor.size(), 1u);
  EXPECT_EQ(ch.New.Filtering.AllowFor[0].Until.Offset(), -(3 * 3600 + 1800));
  auto again = w.Reload();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value()) << "nothing new";
  // Taken as written: the old zone back is reported from the new one.
  ASSERT_TRUE(config::Save(path_, base_));
  auto back = w.Reload();
  ASSERT_TRUE(back && back->has_value());
  EXPECT_TRUE(config::WrittenAlike((**back).Old, rezoned));
}

TEST_F(WatcherTest, DeletionIsAChangeToTheDefaults) {
  config::Config c = base_;
  c.Listener.Port = 5353;
  ASSERT_TRUE(config::Save(path_, c));
  Watcher w(path_, c, FingerprintOf(path_));
  std::remove(path_.c_str());
  auto r = w.Reload();
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((**r).New, config::Default());
}

TEST_F(WatcherTest, CorrectingABrokenFileComparesWithTheKeptSettings) {
  Watcher w = Make();
  Write("{ broken");
  ASSERT_FALSE(w.Reload());
  config::Config c = base_;
  c.Filtering.Block = std::vector<std::string>{"x.test"};
  ASSERT_TRUE(config::Save(path_, c));
  auto r = w.Reload();
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ((**r).Old, base_);
}

TEST_F(WatcherTest, ResetAfterOwnWrite) {
  Watcher w = Make();
  config::Config c = base_;
  c.Filtering.Block = std::vector<std::string>{"own.test"};
  ASSERT_TRUE(config::Save(path_, c));
  w.Reset(c);
  EXPECT_FALSE(w.dirty());
}

TEST_F(WatcherTest, RunHandsOverChangesAndLogsFailures) {
  auto sink = std::make_shared<log::MemorySink>();
  log::SetSink(sink);
  Watcher w = Make();
  w.SetInterval(Millisecond * 20);
  Context ctx = Context::WithCancel(Context::Background());
  std::vector<config::Change> got;
  std::thread t([&] { w.Run(ctx, [&](config::Change ch) { got.push_back(ch); ctx.Cancel(); }); });
  Write("{ broken");
  // The broken file is seen before the good one replaces it, however busy the machine.
  EXPECT_TRUE(testsupport::Eventually([&] { return !sink->Lines().empty(); }));
  config::Config c = base_;
  c.Filtering.Block = std::vector<std::string>{"later.test"};
  ASSERT_TRUE(config::Save(path_, c));
  t.join();
  log::SetSink(nullptr);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(got[0].New.Filtering.Block), std::vector<std::string>{"later.test"});
  std::string all;
  for (const std::string& l : sink->Lines()) all += l + "\n";
  EXPECT_NE(all.find("msg=\"settings file is invalid; keeping the previous settings\""), std::string::npos) << all;
  EXPECT_NE(all.find("msg=\"settings changed\""), std::string::npos) << all;
}

}  // namespace
}  // namespace brisel::engineloop
