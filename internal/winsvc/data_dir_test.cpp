#include "internal/winsvc/data_dir.h"

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/winerror.h"

namespace brisel::winsvc {
namespace {

TEST(MachineDataDir, IsBriselUnderProgramData) {
  platform::ScopedMachine machine;
  auto dir = MachineDataDir();
  ASSERT_TRUE(dir) << dir.error().Message();
  EXPECT_EQ(*dir, machine.Root() + "/ProgramData/Brisel");
  EXPECT_EQ(platform::ToWindowsPath(*dir), "C:\\ProgramData\\Brisel");
  EXPECT_FALSE(FileExists(*dir)) << "the folder is not created";
}

TEST(MachineDataDir, KnownFolderFailureIsWrapped) {
  platform::ScopedMachine machine;
  ASSERT_TRUE(platform::script::FailWith("KnownFolder", platform::kErrorFileNotFound, "C:\\ProgramData"));
  auto dir = MachineDataDir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Message(), "locating ProgramData: The system cannot find the file specified.");
  EXPECT_TRUE(platform::IsWinError(dir.error(), platform::kErrorFileNotFound));
  EXPECT_TRUE(MachineDataDir()) << "the scripted failure happens once";
}

}  // namespace
}  // namespace brisel::winsvc
