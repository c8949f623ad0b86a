#include "internal/platform/file_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "internal/platform/file_security.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

constexpr uint32_t kReadable = rights::kReadControl | rights::kFileReadAttributes;

class FileHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = machine_.Root() + "/data";
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    std::ofstream(dir_ + "/target.txt") << "x";
    ASSERT_EQ(symlink((dir_ + "/target.txt").c_str(), (dir_ + "/link").c_str()), 0);
  }
  ScopedMachine machine_;
  std::string dir_;
};

TEST_F(FileHandleTest, NoFollowOpenGetsTheLinkItself) {
  auto link = OpenFileHandle(dir_ + "/link", kReadable | rights::kDelete | rights::kWriteDac,
                             open_flags::kOpenReparsePoint | open_flags::kBackupSemantics);
  ASSERT_TRUE(link) << link.error().Message();
  auto target = OpenFileHandle(dir_ + "/link", kReadable, open_flags::kBackupSemantics);  // followed
  ASSERT_TRUE(target);
  auto li = link->Information();
  auto ti = target->Information();
  ASSERT_TRUE(li && ti);
  EXPECT_TRUE(li->ReparsePoint());
  EXPECT_FALSE(ti->ReparsePoint());
  EXPECT_FALSE(li->SameObject(*ti));
  EXPECT_EQ(*link->FinalPath(), dir_ + "/link");
  EXPECT_EQ(*target->FinalPath(), dir_ + "/target.txt");
  // Changing the link's list would reach its target here: refused.
  EXPECT_TRUE(IsWinError(link->SetDacl({}, true).error(), kErrorNotSupported));
  // Deleting by the handle removes the link and leaves the target.
  ASSERT_TRUE(link->Delete());
  EXPECT_FALSE(StatFile(dir_ + "/link", false));
  EXPECT_TRUE(StatFile(dir_ + "/target.txt"));
}

TEST_F(FileHandleTest, IdentityLinksAndRename) {
  ASSERT_EQ(link((dir_ + "/target.txt").c_str(), (dir_ + "/hard.txt").c_str()), 0);
  auto h = OpenFileHandle(dir_ + "/target.txt", kReadable, 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Information()->links, 2u);
  ASSERT_EQ(rename((dir_ + "/target.txt").c_str(), (dir_ + "/moved.txt").c_str()), 0);
  EXPECT_EQ(*h->FinalPath(), dir_ + "/moved.txt");
  struct Case {
    std::string name;
    std::string path;
    uint32_t flags;
    uint32_t want;
  };
  const Case cases[] = {
      {"missing", dir_ + "/nope", 0, kErrorFileNotFound},
      {"folder without backup semantics", dir_, 0, kErrorAccessDenied},
      {"folder with backup semantics", dir_, open_flags::kBackupSemantics, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = OpenFileHandle(c.path, kReadable, c.flags);
    EXPECT_EQ(got ? 0 : WinErrorCode(got.error()), c.want);
  }
}

TEST_F(FileHandleTest, DenyIsOverriddenOnlyWhileTheRestorePrivilegeIsOn) {
  if (!IsElevated()) GTEST_SKIP() << "the privilege belongs to an elevated token";
  const std::string file = dir_ + "/target.txt";
  auto users = WellKnownSid(WellKnown::kUsers);
  auto admins = WellKnownSid(WellKnown::kAdministrators);
  auto owner = WellKnownSid(WellKnown::kOwnerRights);  // the owner too loses its implicit right
  ASSERT_TRUE(SetFileDacl(file, {Deny(*users, rights::kWriteDac), Deny(*owner, rights::kWriteDac),
                                 Allow(*admins, rights::kFileAllAccess)},
                          true));
  constexpr uint32_t kWant = rights::kWriteDac | rights::kReadControl;
  auto refused = OpenFileHandle(file, kWant, open_flags::kBackupSemantics);
  ASSERT_FALSE(refused);
  EXPECT_EQ(WinErrorCode(refused.error()), kErrorAccessDenied);
  auto before = SetPrivilege(Privilege::kRestore, true);
  ASSERT_TRUE(before);
  EXPECT_FALSE(OpenFileHandle(file, kWant, 0));  // no backup semantics, no override
  auto h = OpenFileHandle(file, kWant, open_flags::kBackupSemantics);
  ASSERT_TRUE(h) << h.error().Message();
  ASSERT_TRUE(h->SetDacl({Allow(*admins, rights::kFileAllAccess)}, false));
  ASSERT_TRUE(SetPrivilege(Privilege::kRestore, *before));
  auto sd = h->GetSecurity();
  ASSERT_TRUE(sd);
  EXPECT_FALSE(sd->Protected());
  EXPECT_EQ(sd->dacl->front(), Allow(*admins, rights::kFileAllAccess));
  EXPECT_TRUE(OpenFileHandle(file, kWant, 0));  // the deny entry is gone
}

// An object is found by its identity wherever it was moved to, and no
// longer once it is gone.
TEST_F(FileHandleTest, AnObjectIsFoundByItsIdentityWhereverItIs) {
  ASSERT_EQ(mkdir((dir_ + "/Games").c_str(), 0755), 0);
  auto h = OpenFileHandle(dir_ + "/Games", kReadable, open_flags::kOpenReparsePoint | open_flags::kBackupSemantics);
  ASSERT_TRUE(h);
  auto info = h->Information();
  ASSERT_TRUE(info);
  const auto volume = static_cast<uint32_t>(info->volume);
  auto at = FindFileById(volume, info->index);
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, dir_ + "/Games");
  ASSERT_EQ(rename((dir_ + "/Games").c_str(), (dir_ + "/Moved").c_str()), 0);
  at = FindFileById(volume, info->index);
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, dir_ + "/Moved");
  ASSERT_EQ(rmdir((dir_ + "/Moved").c_str()), 0);
  at = FindFileById(volume, info->index);
  ASSERT_TRUE(at);
  EXPECT_FALSE(at->has_value());
}

}  // namespace
}  // namespace brisel::platform
