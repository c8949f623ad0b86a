// The dashboard counts what the real engine recorded: the built brisel-svc
// in the foreground on a loopback port of a simulated machine, blocked and
// allowed lookups made with dig, and the interface's reads of the
// statistics database the engine writes.
#include <csignal>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "cmd/brisel/engine_fixture.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/testsupport/eventually.h"
#include "internal/uiapi/dashboard.h"
#include "internal/uiapi/stats.h"

namespace brisel::ui {
namespace {

using svc::testing::Background;

class StatsE2E : public EngineOnMachine {};

TEST_F(StatsE2E, TheDashboardCountsWhatTheEngineRecorded) {
  const std::string db = dir_ + "/brisel.db";
  Background engine(EngineArgs(db), machine_.Root(), dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  const Time before = Time::Now() - Second;
  for (int i = 0; i < 3; i++) Dig("blocked.test");
  Dig("allowed.test");
  Dig("other.test");
  auto api = uiapi::API::New({.SettingsPath = settings_, .DatabasePath = db, .EnginePath = ""}).value();
  uiapi::Dashboard d;
  EXPECT_TRUE(testsupport::Eventually([&] {
    d = uiapi::GetDashboard(api);
    return d.Window.Total >= 5 && d.Window.Blocked >= 3;
  })) << engine.Log() << (d.Warnings.empty() ? "" : d.Warnings[0]);
  EXPECT_EQ(d.Window.Blocked, 3u);
  ASSERT_FALSE(d.TopBlocked.empty());
  EXPECT_EQ(d.TopBlocked[0], (uiapi::Named{"blocked.test", 3}));
  EXPECT_EQ(d.Activity.size(), 25u);
  auto recent = uiapi::RecentQueries(api, Context::Background(), 10);
  ASSERT_TRUE(recent) << recent.error().Message();
  ASSERT_FALSE(recent->empty());
  EXPECT_EQ(recent->front().Domain, "other.test");
  auto blocked = uiapi::BlockedSince(api, Context::Background(), before);
  ASSERT_TRUE(blocked) << blocked.error().Message();
  ASSERT_FALSE(blocked->empty());
  EXPECT_EQ(blocked->front().domain, "blocked.test");
  EXPECT_EQ(blocked->front().group, "") << "the person's own block list";
  EXPECT_EQ(engine.Stop(SIGINT), 0) << engine.Log();
}

}  // namespace
}  // namespace brisel::ui
