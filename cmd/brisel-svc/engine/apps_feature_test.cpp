// The program blocks alone, without an engine, on a simulated machine: the
// set follows the enforced view the feature is handed (a pause lifts it),
// a used-up daily limit adds its launch block, and a built rule the
// manager refuses is logged once, and again only after it went away and
// came back.
#include "cmd/brisel-svc/engine/apps_feature.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cmd/brisel-svc/engine/engine_testing.h"
#include "cmd/brisel-svc/parts/apps.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/platform/sim_testing.h"

namespace brisel::svc {
namespace {

const Time kNow = Time::Local(2026, 3, 10, 14, 0, 0);
constexpr char kRefused[] = "a program the settings block may not be blocked";

config::TimeLimit programLimitOf(std::string exe) {
  config::TimeLimit l;
  l.Exe = std::move(exe);
  return l;
}

// The programs whose launch the machine blocks for Brisel now.
std::vector<std::string> launchBlocked(const RunOpts& o) {
  auto m = appManager(o);
  EXPECT_TRUE(m);
  auto found = m->Inspect(Context::Background());
  EXPECT_TRUE(found) << found.error().Message();
  std::vector<std::string> out;
  for (const appblock::LaunchBlock& b : found->Launch) {
    if (b.Ours) out.push_back(b.Exe);
  }
  std::ranges::sort(out);
  return out;
}

int count(const log::MemorySink& sink, std::string_view text) {
  return static_cast<int>(std::ranges::count_if(
      sink.Lines(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

TEST(ProgramBlocksFeature, FollowsTheEnforcedViewAndLogsARefusalOnce) {
  platform::ScopedMachine machine;
  const std::string dir = machine.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  auto sink = std::make_shared<log::MemorySink>();
  log::SetSink(sink);
  const RunOpts o = testing::InProcessOptions(dir, dir + "/settings.json");
  config::Config e = config::Default();
  e.Apps.Enabled = true;
  e.Apps.Rules = {apprules::Rule{.Exe = "game.exe", .Methods = {std::string(apprules::kLaunch)}}};
  e.Limits.Enabled = true;
  e.Limits.Rules = {programLimitOf("chat.exe"), programLimitOf("explorer.exe")};
  DailyLimitsFeature limits;
  ProgramBlocksFeature apps(o, limits, [&] { return e; }, [] { return kNow; });

  ASSERT_TRUE(apps.Apply(Context::Background()));
  EXPECT_EQ(launchBlocked(o), std::vector<std::string>{"game.exe"});
  EXPECT_TRUE(apps.WereApplied());

  // explorer.exe may never be blocked: left out, logged once.
  limits.SetOut(std::set<std::string>{"chat.exe", "explorer.exe"});
  ASSERT_TRUE(apps.Apply(Context::Background()));
  ASSERT_TRUE(apps.Apply(Context::Background()));
  EXPECT_EQ(launchBlocked(o), (std::vector<std::string>{"chat.exe", "game.exe"}));
  EXPECT_EQ(count(*sink, kRefused), 1);
  limits.SetOut(std::set<std::string>{"chat.exe"});
  ASSERT_TRUE(apps.Apply(Context::Background()));
  limits.SetOut(std::set<std::string>{"chat.exe", "explorer.exe"});
  ASSERT_TRUE(apps.Apply(Context::Background()));
  EXPECT_EQ(count(*sink, kRefused), 2) << "refused again after it went away";

  // The view handed over is the one applied: a pause lifts every block.
  e.Filtering.PauseUntil = kNow + Hour;
  ASSERT_TRUE(apps.Apply(Context::Background()));
  EXPECT_TRUE(launchBlocked(o).empty());
  EXPECT_FALSE(apps.WereApplied());
  log::SetSink(nullptr);
}

}  // namespace
}  // namespace brisel::svc
