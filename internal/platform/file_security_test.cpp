#include "internal/platform/file_security.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"
#include "internal/testsupport/children.h"

namespace brisel::platform {
namespace {

Acl List(const std::string& sddl) { return *ParseSddl("D:" + sddl).value().dacl; }

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void Write(const std::string& path, const std::string& text, mode_t mode = 0644) {
  ASSERT_TRUE(WriteFileAtomic(path, text, {.mode = mode}));
  chmod(path.c_str(), mode);
}

std::string SddlOf(const std::string& path) {
  auto sd = GetFileSecurity(path);
  EXPECT_TRUE(sd) << sd.error().Message();
  if (!sd) return "";
  sd->owner.reset();
  return ToSddl(*sd);
}

class FileSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = machine_.Root() + "/work";
    ASSERT_TRUE(MakeDirs(dir_));
    chmod(dir_.c_str(), 0755);
  }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }

  ScopedMachine machine_;
  std::string dir_;
};

TEST_F(FileSecurity, UnmanagedFileReadsItsMode) {
  if (geteuid() != 0) GTEST_SKIP() << "the expected owner entries assume a root-owned file";
  struct Case {
    std::string name;
    mode_t mode;
    std::string want;
  };
  const Case cases[] = {
      {"others read", 0644, "D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)"},
      {"others nothing", 0600, "D:(A;;FA;;;SY)(A;;FA;;;BA)"},
      {"others everything", 0667, "D:(A;;0x1f01bf;;;SY)(A;;FA;;;BA)(A;;0x1301bf;;;BU)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string f = P("unmanaged");
    Write(f, "x", c.mode);
    auto sd = GetFileSecurity(f);
    ASSERT_TRUE(sd) << sd.error().Message();
    EXPECT_EQ(sd->owner, WellKnownSid(WellKnown::kAdministrators).value());
    EXPECT_FALSE(sd->Protected());
    Token user = StandardUserToken(LocalAccountSid(4242));
    EXPECT_EQ(AccessCheck(*sd, user, rights::kFileReadData), (c.mode & 4) != 0);
    EXPECT_EQ(AccessCheck(*sd, user, rights::kFileWriteData), (c.mode & 2) != 0);
    std::remove(f.c_str());
  }
}

TEST_F(FileSecurity, ListIsMirroredOntoTheMode) {
  if (geteuid() != 0) GTEST_SKIP() << "the modes assume a root-owned file";
  struct Case {
    std::string name, list;
    mode_t before, want;
  };
  const Case cases[] = {
      {"secret list", "(A;;GA;;;BA)(A;;GA;;;SY)", 0644, 0600},
      {"protective list", "(A;;GA;;;BA)(A;;GA;;;SY)(A;;GRGX;;;BU)(A;;0x0;;;OW)", 0600, 0644},
      {"execute kept only where it was", "(A;;GA;;;BA)(A;;GRGX;;;BU)", 0700, 0755},
      {"write through Everyone", "(A;;GA;;;BA)(A;;GRGW;;;WD)", 0600, 0666},
      {"deny removes the read it stands for", "(A;;FA;;;BA)(D;;FR;;;BU)(A;;FR;;;WD)", 0644, 0600},
      {"deny through Everyone reaches administrators too", "(D;;FW;;;WD)(A;;FA;;;BU)(A;;FA;;;BA)", 0600, 0444},
      {"empty list", "", 0644, 0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string f = P("mirror");
    Write(f, "x", c.before);
    ASSERT_TRUE(SetFileDacl(f, List(c.list), true));
    EXPECT_EQ(ModeOf(f), c.want) << std::oct << ModeOf(f);
    EXPECT_EQ(SddlOf(f), "D:PAI" + c.list);
    std::remove(f.c_str());
  }
  std::string f = P("null");
  Write(f, "x", 0600);
  ASSERT_TRUE(SetFileNullDacl(f));
  EXPECT_EQ(ModeOf(f), 0666);
  EXPECT_TRUE(GetFileSecurity(f)->NullDacl());
}

TEST_F(FileSecurity, FolderPassesItsListDown) {
  if (!IsElevated()) GTEST_SKIP() << "sets lists that lock out an ordinary account";
  std::string sub = P("sub");
  ASSERT_TRUE(MakeDirs(sub + "/deeper"));
  Write(sub + "/a.txt", "a", 0600);
  Write(sub + "/deeper/b.txt", "b", 0600);
  ASSERT_TRUE(SetFileDacl(sub, List("(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;GA;;;WD)"), true));
  EXPECT_EQ(SddlOf(sub + "/a.txt"), "D:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;GA;;;WD)");
  EXPECT_EQ(SddlOf(sub + "/deeper"), "D:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;GA;;;WD)");
  EXPECT_EQ(ModeOf(sub + "/deeper/b.txt"), 0666) << "the modes below follow at once";
  Write(sub + "/later.txt", "c", 0600);
  EXPECT_EQ(SddlOf(sub + "/later.txt"), "D:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;GA;;;WD)")
      << "a file made later inherits too";

  // A protected list below keeps its own entries; an unprotected one adds
  // the inherited ones after its own.
  ASSERT_TRUE(SetFileDacl(sub + "/deeper", List("(A;OICI;FA;;;BA)"), true));
  ASSERT_TRUE(SetFileDacl(sub + "/a.txt", List("(D;;FW;;;BU)"), false));
  EXPECT_EQ(SddlOf(sub + "/a.txt"), "D:AI(D;;FW;;;BU)(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;GA;;;WD)");
  ASSERT_TRUE(SetFileDacl(sub, List("(A;OICI;FA;;;BA)(A;OICI;FR;;;BU)"), true));
  EXPECT_EQ(SddlOf(sub + "/deeper/b.txt"), "D:AI(A;ID;FA;;;BA)");
  if (geteuid() == 0) {
    EXPECT_EQ(ModeOf(sub + "/deeper/b.txt"), 0600);
  }
  // Inheritance only for folders (CI), only for files (OI), one level (NP).
  ASSERT_TRUE(SetFileDacl(sub, List("(A;CI;FR;;;AU)(A;OI;FR;;;IU)(A;OICINP;FR;;;WD)"), true));
  EXPECT_EQ(SddlOf(sub + "/a.txt"), "D:AI(D;;FW;;;BU)(A;ID;FR;;;IU)(A;ID;FR;;;WD)");
  ASSERT_TRUE(SetFileDacl(sub + "/deeper", {}, false));
  EXPECT_EQ(SddlOf(sub + "/deeper"), "D:AI(A;CIID;FR;;;AU)(A;OIIOID;FR;;;IU)(A;ID;FR;;;WD)");
  EXPECT_EQ(SddlOf(sub + "/deeper/b.txt"), "D:AI(A;ID;FR;;;IU)");
}

// A change writes the lists with every way back and the modes still to set
// before it sets any mode; a mode it did not get to set (as a kill would
// leave it) is set by the next change to any list, before that change
// notes anything, and the way back still gives every mode back.
TEST_F(FileSecurity, AModeAChangeDidNotGetToSetIsSetByTheNext) {
  if (geteuid() != 0) GTEST_SKIP() << "the modes assume root-owned files";
  const std::string sub = P("sub");
  ASSERT_TRUE(MakeDirs(sub));
  chmod(sub.c_str(), 0750);
  Write(sub + "/a.txt", "a", 0600);
  Write(sub + "/b.txt", "b", 04750);
  Write(P("other"), "o", 0644);
  const auto before = GetFileSecurity(sub);
  ASSERT_TRUE(before);
  ASSERT_TRUE(script::FailWith("MirrorMode", 5, sub + "/a.txt"));
  ASSERT_TRUE(SetFileDacl(sub, List("(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;GA;;;WD)"), true));
  EXPECT_EQ(ModeOf(sub + "/a.txt"), 0600) << "not set yet";
  EXPECT_EQ(ModeOf(sub + "/b.txt") & 0777, 0777);
  ASSERT_TRUE(SetFileDacl(P("other"), List("(A;;FA;;;BA)"), true));
  EXPECT_EQ(ModeOf(sub + "/a.txt"), 0666) << "set by the next change";
  ASSERT_TRUE(SetFileDacl(sub, *before->dacl, before->Protected()));
  EXPECT_EQ(ModeOf(sub), 0750);
  EXPECT_EQ(ModeOf(sub + "/a.txt"), 0600);
  EXPECT_EQ(ModeOf(sub + "/b.txt"), 04750);
}

TEST_F(FileSecurity, DescriptorFollowsARename) {
  std::string a = P("a"), b = P("b");
  Write(a, "a", 0644);
  ASSERT_TRUE(SetFileDacl(a, List("(A;;FA;;;BA)"), true));
  ASSERT_EQ(std::rename(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(SddlOf(b), "D:PAI(A;;FA;;;BA)");
  Write(a, "new", 0644);
  EXPECT_FALSE(GetFileSecurity(a)->Protected()) << "a new file at the old name is a new object";
}

TEST_F(FileSecurity, CreateFileExclusive) {
  if (!IsElevated()) GTEST_SKIP() << "sets lists that lock out an ordinary account";
  SecurityDescriptor secret = SecurityDescriptor::WithDacl(List("(A;;GA;;;BA)(A;;GA;;;SY)"), true);
  std::string f = P("secret");
  auto file = CreateFileExclusive(f, secret);
  ASSERT_TRUE(file) << file.error().Message();
  ASSERT_TRUE(file->Write(std::span<const char>("key", 3)));
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(ReadFile(f).value(), "key");
  EXPECT_EQ(SddlOf(f), "D:PAI(A;;GA;;;BA)(A;;GA;;;SY)");
  if (geteuid() == 0) {
    EXPECT_EQ(ModeOf(f), 0600);
  }

  std::string target = P("target");
  struct Case {
    std::string name;
    std::function<void(const std::string&)> plant;
  };
  const Case cases[] = {
      {"an existing file", [](const std::string& p) { Write(p, "old", 0644); }},
      {"a link to a file", [&](const std::string& p) {
         Write(target, "old", 0644);
         ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0);
       }},
      {"a dangling link", [&](const std::string& p) { ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0); }},
      {"a folder", [](const std::string& p) { ASSERT_TRUE(MakeDirs(p)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = P("planted");
    std::filesystem::remove_all(p);
    std::filesystem::remove(target);
    c.plant(p);
    bool had_target = FileExists(target);
    auto again = CreateFileExclusive(p, secret);
    ASSERT_FALSE(again);
    EXPECT_EQ(WinErrorCode(again.error()), kErrorFileExists);
    EXPECT_EQ(FileExists(target), had_target) << "nothing is created through the link";
    if (had_target) {
      EXPECT_EQ(ReadFile(target).value(), "old");
    }
  }
}

TEST_F(FileSecurity, MissingPaths) {
  EXPECT_EQ(WinErrorCode(GetFileSecurity(P("none")).error()), kErrorFileNotFound);
  EXPECT_EQ(WinErrorCode(SetFileDacl(P("none"), {}, true).error()), kErrorFileNotFound);
  EXPECT_EQ(WinErrorCode(StatFile(P("none/x")).error()), kErrorFileNotFound);
  EXPECT_EQ(WinErrorCode(CreateFileExclusive(P("none/x"), {}).error()), kErrorFileNotFound);
}

TEST_F(FileSecurity, ScriptedFailures) {
  std::string f = P("f");
  Write(f, "x");
  ASSERT_TRUE(script::FailWith("GetFileSecurity", kErrorAccessDenied, f));
  EXPECT_EQ(WinErrorCode(GetFileSecurity(f).error()), kErrorAccessDenied);
  EXPECT_TRUE(GetFileSecurity(f));
  ASSERT_TRUE(script::FailWith("SetFileDacl", kErrorInvalidAcl, f));
  EXPECT_EQ(WinErrorCode(SetFileDacl(f, List("(A;;FA;;;BA)"), true).error()), kErrorInvalidAcl);
  EXPECT_FALSE(GetFileSecurity(f)->Protected()) << "a failed change changes nothing";
  ASSERT_TRUE(script::FailWith("FileWrite", kErrorDiskFull, P("g")));
  auto g = CreateFileExclusive(P("g"), {});
  ASSERT_TRUE(g);
  EXPECT_EQ(WinErrorCode(g->Write(std::span<const char>("x", 1)).error()), kErrorDiskFull);
}

TEST_F(FileSecurity, OwnerCanBeSet) {
  if (geteuid() != 0) GTEST_SKIP() << "setting another owner needs administrator rights";
  std::string f = P("owned");
  Write(f, "x", 0644);
  Sid alice = LocalAccountSid(1000 + 4242);
  ASSERT_TRUE(SetFileOwner(f, alice));
  EXPECT_EQ(GetFileSecurity(f)->owner, alice);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u) << "the POSIX owner follows";
  ASSERT_TRUE(SetFileOwner(f, WellKnownSid(WellKnown::kAdministrators).value()));
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(FileSecurity, ConcurrentChangesAreNotLost) {
  constexpr int kThreads = 6, kFiles = 8;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kFiles; ++i) Write(P(fmt::format("f{}-{}", t, i)), "x");
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(SetFileDacl(P(fmt::format("f{}-{}", t, i)), List("(A;;FA;;;BA)"), true));
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(GetFileSecurity(P(fmt::format("f{}-{}", t, i)))->Protected());
  }
}

// A real child process running as an ordinary account: Windows' rules for
// a standard user hold, and the mirrored modes really keep it out.
TEST_F(FileSecurity, StandardUserProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another account";
  chmod(machine_.Root().c_str(), 0755);
  std::string priv = P("private"), open_file = P("open");
  Write(priv, "secret", 0644);
  Write(open_file, "x", 0644);
  ASSERT_TRUE(SetFileDacl(priv, List("(A;;GA;;;BA)(A;;GA;;;SY)(A;;0x0;;;OW)"), true));
  ASSERT_TRUE(SetFileDacl(open_file, List("(A;;GA;;;BA)(A;;GR;;;BU)"), true));
  ASSERT_TRUE(testsupport::OnlyThread()) << "the child runs real code";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    int bad = 0;
    if (IsElevated()) bad |= 1;
    auto set = SetFileDacl(open_file, {}, false);
    if (set || WinErrorCode(set.error()) != kErrorAccessDenied) bad |= 2;
    auto get = GetFileSecurity(priv);
    if (get || WinErrorCode(get.error()) != kErrorAccessDenied) bad |= 4;
    if (!GetFileSecurity(open_file)) bad |= 8;  // read includes read-control
    if (open(priv.c_str(), O_RDONLY) >= 0) bad |= 16;
    if (open(open_file.c_str(), O_RDONLY) < 0) bad |= 32;
    if (open(open_file.c_str(), O_WRONLY) >= 0) bad |= 64;
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bit mask)";
}

}  // namespace
}  // namespace brisel::platform
