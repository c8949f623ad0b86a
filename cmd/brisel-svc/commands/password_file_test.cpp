#include <gtest/gtest.h>

#include <fstream>

#include "cmd/brisel-svc/commands/installer.h"
#include "internal/base/file.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_testing.h"

namespace brisel::svc {
namespace {

// A hand-off file in the simulated account's temporary folder.
std::string TempHandOff() {
  std::string dir = platform::KnownFolderPath(platform::KnownFolder::kTemp).value();
  EXPECT_TRUE(MakeDirs(dir));
  return JoinPath(dir, "brisel-settings-0123456789abcdef01234567.json");
}

TEST(PasswordFile, Decoding) {
  platform::ScopedMachine m;
  struct Case {
    std::string name, bytes, want;
  };
  const Case cases[] = {
      {"plain with CRLF", "hunter2\r\n", "hunter2"},
      {"UTF-8 mark", "\xEF\xBB\xBFp\xC3\xA4ss\n", "p\xC3\xA4ss"},
      {"UTF-16LE mark", std::string("\xFF\xFEp\0w\0\r\0\n\0", 10), "pw"},
      {"UTF-16LE without mark", std::string("a\0b\0", 4), "ab"},
      {"surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = TempHandOff();
    { std::ofstream(file, std::ios::binary) << c.bytes; }
    auto got = consumePasswordFile(file);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
    EXPECT_FALSE(FileExists(file));
  }
  auto missing = consumePasswordFile(JoinPath(DirName(TempHandOff()), "brisel-none.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("reading the password file: ", 0), 0u);
}

}  // namespace
}  // namespace brisel::svc
