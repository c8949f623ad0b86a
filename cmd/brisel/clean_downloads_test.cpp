// The one clean-up of old update downloads the window arms at its start:
// it removes the update folder once its time has come, and nothing when
// the program quits first; and the built program, started as a person
// starts it, arms it.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "cmd/brisel/updates.h"
#include "internal/base/file.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

TEST(CleanDownloadsLater, RemovesTheFolderOnceItsTimeComesUnlessTheProgramQuitsFirst) {
  const struct {
    std::string name;
    Duration after;
    bool quitFirst;
    bool removed;
  } cases[] = {
      {"its time comes", Millisecond * 20, false, true},
      {"the program quits first", Hour, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir tmp("ui-clean");
    uiapi::UpdaterOptions o;
    o.Version = "1.0.1";
    o.Dir = tmp.Path("Brisel-update");
    const std::string left = JoinPath(o.Dir, "Brisel-1.0.2-setup.exe");
    ASSERT_TRUE(MakeDirs(o.Dir));
    ASSERT_TRUE(WriteFileAtomic(left, "an installer from an earlier run"));
    uiapi::Updater updater(std::move(o));
    const Context ctx = Context::WithCancel(Context::Background());
    std::thread task = CleanDownloadsLater(ctx, updater, c.after);
    if (c.quitFirst) ctx.Cancel();
    if (c.removed) {
      EXPECT_TRUE(testsupport::Eventually([&] { return !std::filesystem::exists(tmp.Path("Brisel-update")); }));
    }
    ctx.Cancel();
    task.join();
    EXPECT_EQ(FileExists(left), !c.removed);
  }
}

// The running program's start arms the clean-up: an installer an earlier
// run left is still there as the window starts and gone once the two
// minutes have passed.
TEST(CleanDownloadsLater, TheRunningProgramRemovesWhatAnEarlierRunLeft) {
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-clean-run");
  auto temp = platform::KnownFolderPath(platform::KnownFolder::kTemp);
  ASSERT_TRUE(temp) << temp.error().Message();
  const std::string dir = JoinPath(*temp, "Brisel-update");
  const std::string left = JoinPath(dir, "Brisel-1.0.2-setup.exe");
  ASSERT_TRUE(MakeDirs(dir));
  ASSERT_TRUE(WriteFileAtomic(left, "an installer from an earlier run"));
  svc::testing::Background ui({"-background"}, machine.Root(), tmp.Path("ui.log"),
                              std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/brisel");
  ASSERT_TRUE(ui.WaitForLog("msg=\"ui started\"")) << ui.Log();
  EXPECT_TRUE(FileExists(left)) << "out of the way of the start's own work";
  const int limit = static_cast<int>(kCleanDownloadsAfter / Second) + 60;
  EXPECT_TRUE(testsupport::Eventually([&] { return !std::filesystem::exists(dir); }, limit)) << ui.Log();
  EXPECT_EQ(ui.Stop(SIGTERM), 0) << ui.Log();
}

}  // namespace
}  // namespace brisel::ui
