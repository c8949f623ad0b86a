// The one clean-up of old update downloads the window arms at its start:
// it removes the update folder once its time has come, and nothing when
// the program quits first.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/brisel/updates.h"
#include "internal/base/file.h"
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

}  // namespace
}  // namespace brisel::ui
