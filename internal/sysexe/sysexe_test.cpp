#include "internal/sysexe/sysexe.h"

#include <gtest/gtest.h>

#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/winerror.h"

namespace brisel::sysexe {
namespace {

TEST(Path, SystemTools) {
  platform::ScopedMachine m;
  struct Case {
    std::string name, input, want;
  };
  const Case cases[] = {
      {"netsh", "netsh", "C:\\Windows\\System32\\netsh.exe"},
      {"netstat", "netstat", "C:\\Windows\\System32\\netstat.exe"},
      {"tasklist", "tasklist", "C:\\Windows\\System32\\tasklist.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Path(c.input), c.want);
  }
}

TEST(Path, NoSystemDirectoryGivesTheBareName) {
  platform::ScopedMachine m;
  ASSERT_TRUE(platform::script::FailWith("KnownFolder", platform::kErrorFileNotFound,
                                         "C:\\Windows\\System32"));
  EXPECT_EQ(Path("netsh"), "netsh");
}

}  // namespace
}  // namespace brisel::sysexe
