// The simulated machine reads this computer's file system but never changes
// it: every kind of change the platform makes is refused outside the machine
// root, however the path reaches there, and the real files stay as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "internal/base/file.h"
#include "internal/platform/file_handle.h"
#include "internal/platform/file_security.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::platform {
namespace {

constexpr uint32_t kChangeRights = rights::kReadControl | rights::kWriteDac | rights::kWriteOwner | rights::kDelete;
constexpr uint32_t kAsItself = open_flags::kBackupSemantics | open_flags::kOpenReparsePoint;

// What a person would notice had changed about a file.
struct RealFile {
  bool exists = false;
  mode_t mode = 0;
  uid_t uid = 0;
  std::string text;
  bool operator==(const RealFile&) const = default;
};
RealFile LookAt(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  return {true, st.st_mode & 07777, st.st_uid, ReadFile(path).value_or("")};
}

std::string ZText(std::string p) {
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

// A scratch folder of the test's own, beside the machine root and outside it.
class MachineBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(outside_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((outside_ + "/bin").c_str(), 02775), 0);
    ASSERT_EQ(chmod((outside_ + "/bin").c_str(), 02775), 0);
    std::ofstream(outside_ + "/bin/run.sh") << "#!/bin/sh\n";
    ASSERT_EQ(chmod((outside_ + "/bin/run.sh").c_str(), 0755), 0);
  }
  ScopedMachine machine_;
  testsupport::TempDir scratch_{"outside"};
  const std::string outside_ = scratch_.Dir();
};

TEST_F(MachineBounds, NoChangeReachesPastTheRoot) {
  if (!IsElevated()) GTEST_SKIP() << "an elevated process may change any file, so only it shows the bound";
  const Acl deny = *ParseSddl("D:(D;OICI;FA;;;BU)(A;;FA;;;BA)").value().dacl;
  const Sid admins = *WellKnownSid(WellKnown::kAdministrators);
  auto byHandle = [](const std::string& p, const std::function<Status(FileHandle&)>& op) -> Status {
    auto h = OpenFileHandle(p, kChangeRights, kAsItself);
    if (!h) return Fail(h.error());
    return op(*h);
  };
  struct Change {
    std::string name;
    std::function<Status(const std::string& path)> run;
  };
  const Change changes[] = {
      {"access list", [&](const std::string& p) { return SetFileDacl(p, deny, true); }},
      {"unprotected access list (modes below)", [&](const std::string& p) { return SetFileDacl(p, deny, false); }},
      {"null access list", [&](const std::string& p) { return SetFileNullDacl(p); }},
      {"owner", [&](const std::string& p) { return SetFileOwner(p, LocalAccountSid(1000 + 65534)); }},
      {"access list by handle", [&](const std::string& p) {
         return byHandle(p, [&](FileHandle& h) { return h.SetDacl(deny, true); });
       }},
      {"owner by handle", [&](const std::string& p) {
         return byHandle(p, [&](FileHandle& h) { return h.SetOwner(admins); });
       }},
      {"delete by handle", [&](const std::string& p) {
         return byHandle(p, [](FileHandle& h) { return h.Delete(); });
       }},
  };
  // The ways a path reaches the real file system: its own native path, the
  // Z: drive, and a link inside the machine leading out.
  const std::string link = machine_.Root() + "/escape";
  ASSERT_EQ(symlink(outside_.c_str(), link.c_str()), 0);
  struct Route {
    std::string name;
    std::string base;  // the folder as the caller names it
  };
  const Route routes[] = {
      {"native path", outside_},
      {"Z: drive", ToNativePath("Z:" + ZText(outside_)).value_or("")},
      {"link inside the machine", link},
  };
  for (const Route& r : routes) {
    for (const Change& c : changes) {
      for (const std::string& target : {r.base, r.base + "/bin", r.base + "/bin/run.sh"}) {
        if (target == link) continue;  // the link itself lies inside the machine
        SCOPED_TRACE(r.name + ", " + c.name + ": " + target);
        const std::string real = outside_ + target.substr(r.base.size());
        const RealFile before = LookAt(real), folder = LookAt(outside_ + "/bin");
        Status st = c.run(target);
        ASSERT_FALSE(st) << "changed a real file";
        EXPECT_TRUE(IsWinError(st.error(), kErrorWriteProtect)) << st.error().Message();
        EXPECT_NE(st.error().Message().find("outside the simulated machine"), std::string::npos)
            << st.error().Message();
        EXPECT_EQ(LookAt(real), before);
        EXPECT_EQ(LookAt(outside_ + "/bin"), folder);
        EXPECT_EQ(LookAt(outside_ + "/bin/run.sh").mode, 0755u) << "a program below keeps its execute bits";
      }
    }
  }
  // The same changes inside the machine go through, so the refusals above
  // are the bound and not a broken operation.
  const std::string inside = machine_.Root() + "/inside";
  for (const Change& c : changes) {
    SCOPED_TRACE("inside: " + c.name);
    ASSERT_TRUE(MakeDirs(inside));
    std::ofstream(inside + "/f") << "x";
    Status st = c.run(inside + "/f");
    EXPECT_TRUE(st) << st.error().Message();
    EXPECT_TRUE(CheckChangeable(inside + "/f"));
    std::error_code ec;
    std::filesystem::remove_all(inside, ec);
  }
  EXPECT_FALSE(CheckChangeable(outside_));
}

}  // namespace
}  // namespace brisel::platform
