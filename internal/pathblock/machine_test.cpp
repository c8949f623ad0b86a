#include "internal/pathblock/machine.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "internal/platform/folders.h"
#include "internal/platform/sim_testing.h"

namespace brisel::pathblock {
namespace {

namespace fs = std::filesystem;

TEST(CurrentMachine, ChecksAgainstTheSimulatedMachine) {
  platform::ScopedMachine machine;
  auto games = platform::ToNativePath(R"(C:\Games\Saves)");
  ASSERT_TRUE(games.has_value());
  fs::create_directories(*games);
  struct Case {
    std::string name, path, reason;  // empty reason: passes
  };
  const Case cases[] = {
      {"an existing folder", R"(C:\Games\Saves)", ""},
      {"the Windows folder", R"(C:\Windows\Temp)", R"(it is inside C:\Windows)"},
      {"Program Files", R"(C:\Program Files)",
       R"(C:\Program Files itself is needed; block a folder inside it instead)"},
      {"missing", R"(C:\Games\Gone)",
       "it does not exist, so there is no access list to record before changing it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status got = Check(c.path);
    if (c.reason.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.has_value());
    const pathrules::ErrRefused* r = As<pathrules::ErrRefused>(got.error());
    ASSERT_NE(r, nullptr) << got.error().Message();
    EXPECT_EQ(r->Reason, c.reason);
  }
  // The running program's folder is a refused tree.
  const pathrules::Machine m = CurrentMachine();
  ASSERT_FALSE(m.ProgramDir.empty());
  Status own = Check(m.ProgramDir);
  ASSERT_FALSE(own.has_value());
  EXPECT_EQ(As<pathrules::ErrRefused>(own.error())->Reason, "it is inside " + pathrules::Normalize(m.ProgramDir));
  auto dirs = RefusedDirs();
  EXPECT_EQ(dirs.front(), R"(C:\Windows)");
  EXPECT_EQ(dirs.back(), R"(C:\Users)");
}

}  // namespace
}  // namespace brisel::pathblock
