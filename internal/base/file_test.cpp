#include "internal/base/file.h"

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace brisel {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brisel-file-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

TEST_F(FileTest, ReplacesWholeAndKeepsMode) {
  std::string p = dir_ + "/settings.json";
  ASSERT_TRUE(WriteFileAtomic(p, "old\n"));
  ASSERT_TRUE(WriteFileAtomic(p, "new\n", 0600));
  EXPECT_EQ(*ReadFile(p), "new\n");
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(FileExists(p + ".tmp"));
}

TEST_F(FileTest, FailedWriteLeavesOldFileWhole) {
  std::string p = dir_ + "/settings.json";
  ASSERT_TRUE(WriteFileAtomic(p, "old contents\n"));
  // A file-size limit makes the write itself fail part way.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto st = WriteFileAtomic(p, std::string(4096, 'x'));
  setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Message().starts_with("writing \"" + p + "\": ")) << st.error().Message();
  EXPECT_EQ(*ReadFile(p), "old contents\n");
  EXPECT_FALSE(FileExists(p + ".tmp"));
}

TEST_F(FileTest, PlantedTemporaryLinkIsNotFollowed) {
  std::string p = dir_ + "/settings.json";
  std::string victim = dir_ + "/victim";
  ASSERT_TRUE(WriteFileAtomic(victim, "precious\n"));
  ASSERT_EQ(symlink(victim.c_str(), (p + ".tmp").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(p, "data\n"));
  EXPECT_EQ(*ReadFile(victim), "precious\n");
  EXPECT_EQ(*ReadFile(p), "data\n");
  struct stat st {};
  ASSERT_EQ(lstat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(FileTest, MissingFileIsNotExist) {
  auto r = ReadFile(dir_ + "/nope");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrNotExist));
  EXPECT_TRUE(IsErrno(r.error(), ENOENT));
}

TEST_F(FileTest, MakeDirsAndPaths) {
  ASSERT_TRUE(MakeDirs(dir_ + "/a/b/c"));
  EXPECT_TRUE(FileExists(dir_ + "/a/b/c"));
  EXPECT_EQ(JoinPath("/x/", "/y"), "/x/y");
  EXPECT_EQ(DirName("/x/y"), "/x");
  EXPECT_EQ(BaseName("/x/y/"), "y");
}

}  // namespace
}  // namespace brisel
