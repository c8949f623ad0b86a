// Blocking plans end to end: the built brisel-svc runs in the foreground on
// a high loopback port; -plan-on switches a plan on in the settings file,
// the running engine picks it up and the plan's site stops resolving
// within seconds, and -plan-status and -plans report it; -focus-start
// blocks the session's groups the same way, and -pause lets a blocked
// name through until -resume.
#include <gtest/gtest.h>

#include <csignal>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/config/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testing::Background;
using testing::RunSvc;

class PlansE2E : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    if (dnstest::RunCommand({"sh", "-c", "command -v dig"}).empty()) GTEST_SKIP() << "dig is not installed";
    auto u = dnstest::Unbound::Start({{"plan.test. 300 IN A 192.0.2.30", "other.test. 300 IN A 192.0.2.31", "example.com. 300 IN A 192.0.2.1",
                                       "youtube.com. 300 IN A 192.0.2.40",
                                       "held.test. 300 IN A 192.0.2.41"}, {}});
    ASSERT_TRUE(u) << u.error().Message();
    unbound_ = std::move(*u);
    settings_ = dir_ + "/settings.json";
    port_ = dnstest::FreePort();
  }
  // The name's answer once it is want, or the last one after a few seconds.
  std::string answerBecomes(const std::string& name, const std::string& want) {
    std::string got;
    for (int i = 0; i < 100 && got != want; i++) {
      got = dnstest::DigStatus(port_, name);
      if (got != want) usleep(100 * 1000);
    }
    return got;
  }

  std::unique_ptr<dnstest::Unbound> unbound_;
  std::string settings_;
  uint16_t port_ = 0;
};

TEST_F(PlansE2E, PlanOnBlocksItsSiteWithinSeconds) {
  auto engine_ptr = testing::StartHeldEngine(dir_, settings_, port_, unbound_->PlainAddr());
  ASSERT_TRUE(engine_ptr);
  Background& engine = *engine_ptr;
  config::Config c;
  ASSERT_TRUE(config::Load(settings_, &c));
  config::Plan p;
  p.ID = "evening";
  p.Name = "Evening";
  p.When = "always";
  p.Sites = {"plan.test"};
  c.Plans = {p};
  ASSERT_TRUE(config::Save(settings_, c));
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  ASSERT_EQ(dnstest::DigStatus(port_, "plan.test"), "NOERROR");

  auto off = RunSvc({"-config", settings_, "-plan-status", "evening"}, dir_);
  EXPECT_EQ(off.Code, 9) << off.Err;
  EXPECT_EQ(off.Out, "off\n");
  auto on = RunSvc({"-config", settings_, "-plan-on", "evening"}, dir_);
  ASSERT_EQ(on.Code, 0) << on.Err;
  EXPECT_EQ(on.Out, "The plan \"Evening\" is on.\n");

  EXPECT_EQ(answerBecomes("plan.test", "NXDOMAIN"), "NXDOMAIN") << engine.Log();
  EXPECT_EQ(dnstest::DigStatus(port_, "other.test"), "NOERROR");
  auto status = RunSvc({"-config", settings_, "-plan-status", "Evening"}, dir_);
  EXPECT_EQ(status.Code, 0) << status.Err;
  EXPECT_EQ(status.Out, "blocking\n");
  auto listed = RunSvc({"-config", settings_, "-plans"}, dir_);
  EXPECT_EQ(listed.Code, 0) << listed.Err;
  EXPECT_NE(listed.Out.find("Evening  true  always  BLOCKING  0 categories, 1 sites, 0 apps"), std::string::npos)
      << listed.Out;
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

// A focus session started from the command line blocks its groups in the
// running engine within seconds: the video group's built-in list needs no
// download.
TEST_F(PlansE2E, FocusStartBlocksTheSessionsGroupsWithinSeconds) {
  auto engine_ptr = testing::StartHeldEngine(dir_, settings_, port_, unbound_->PlainAddr());
  ASSERT_TRUE(engine_ptr);
  Background& engine = *engine_ptr;
  config::Config c;
  ASSERT_TRUE(config::Load(settings_, &c));
  c.Focus.Groups = {"video"};
  ASSERT_TRUE(config::Save(settings_, c));
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  ASSERT_EQ(dnstest::DigStatus(port_, "youtube.com"), "NOERROR");

  auto started = RunSvc({"-config", settings_, "-focus-start", "classic", "-focus-blocks", "1"}, dir_);
  ASSERT_EQ(started.Code, 0) << started.Err;
  EXPECT_EQ(answerBecomes("youtube.com", "NXDOMAIN"), "NXDOMAIN") << engine.Log();
  EXPECT_EQ(dnstest::DigStatus(port_, "example.com"), "NOERROR");
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

// A pause from the command line lets a blocked name through in the running
// engine within seconds, and -resume blocks it again (without an unblock
// delay, so the pause is not held back).
TEST_F(PlansE2E, PauseForwardsBlockedNamesUntilResumed) {
  config::Config c;
  ASSERT_TRUE(testing::SaveEngineSettings(dir_, settings_, port_, unbound_->PlainAddr(), &c));
  c.Filtering.Block = {"held.test"};
  ASSERT_TRUE(config::Save(settings_, c));
  Background engine({"-config", settings_, "-db", dir_ + "/brisel.db", "-cache-dir", dir_ + "/cache"}, dir_,
                    dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  ASSERT_EQ(answerBecomes("held.test", "NXDOMAIN"), "NXDOMAIN") << engine.Log();

  auto paused = RunSvc({"-config", settings_, "-pause", "5m"}, dir_);
  ASSERT_EQ(paused.Code, 0) << paused.Err;
  EXPECT_EQ(answerBecomes("held.test", "NOERROR"), "NOERROR") << engine.Log();
  auto resumed = RunSvc({"-config", settings_, "-resume"}, dir_);
  ASSERT_EQ(resumed.Code, 0) << resumed.Err;
  EXPECT_EQ(answerBecomes("held.test", "NXDOMAIN"), "NXDOMAIN") << engine.Log();
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

}  // namespace
}  // namespace brisel::svc
