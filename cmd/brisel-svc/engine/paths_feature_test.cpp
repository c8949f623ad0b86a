// The folder and file blocks alone, without an engine, on a simulated
// machine: the enforced view the feature is handed is what it puts in
// place; a pause in that view, or blocking switched off, lifts the blocks;
// with no rules and nothing ever blocked it leaves no record behind.
#include "cmd/brisel-svc/engine/paths_feature.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/brisel-svc/engine/engine_testing.h"
#include "cmd/brisel-svc/layout.h"
#include "internal/base/file.h"
#include "internal/pathblock/manager.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"

namespace brisel::svc {
namespace {

const Time kTuesdayAfternoon = Time::Local(2026, 3, 10, 14, 0, 0);

// Whether the folder is denied to its audience now.
bool denied(const std::string& snapshot) {
  auto states = pathblock::Manager(snapshot).Inspect();
  EXPECT_TRUE(states) << states.error().Message();
  return states && states->size() == 1 && (*states)[0].Denied;
}

TEST(PathBlocksFeature, PutsTheEnforcedViewInPlace) {
  if (!platform::IsElevated()) GTEST_SKIP() << "blocks are placed and lifted by an elevated process";
  platform::ScopedMachine machine;
  const std::string dir = machine.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  ASSERT_TRUE(MakeDirs(*platform::ToNativePath(R"(C:\Games)")));
  const RunOpts o = testing::InProcessOptions(dir, dir + "/settings.json");
  const std::string snapshot = pathSnapshotPath(o).value();
  config::Config e = config::Default();
  PathBlocksFeature paths(o, [&] { return e; }, [] { return kTuesdayAfternoon; });

  ASSERT_TRUE(paths.Apply());
  EXPECT_FALSE(FileExists(snapshot)) << "nothing to block, nothing ever blocked";

  e.Paths.Enabled = true;
  e.Paths.Rules = {pathrules::Rule{.Path = R"(C:\Games)"}};
  ASSERT_TRUE(paths.Apply());
  EXPECT_TRUE(denied(snapshot));

  e.Filtering.PauseUntil = kTuesdayAfternoon + Hour;
  ASSERT_TRUE(paths.Apply());
  EXPECT_FALSE(denied(snapshot)) << "a pause lifts the blocks";

  e.Filtering.PauseUntil = Time();
  ASSERT_TRUE(paths.Apply());
  EXPECT_TRUE(denied(snapshot));
  e.Paths.Enabled = false;
  ASSERT_TRUE(paths.Apply());
  EXPECT_FALSE(FileExists(snapshot)) << "every block lifted and its record gone";
}

}  // namespace
}  // namespace brisel::svc
