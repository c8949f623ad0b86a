#include "internal/platform/processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/version.h"
#include "internal/platform/winerror.h"
#include "internal/testsupport/eventually.h"

namespace brisel::platform {
namespace {

// A child that sleeps until it is ended.
pid_t Sleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

TEST(Processes, SnapshotHoldsThisProcessWithItsImage) {
  ScopedMachine m;
  auto snap = ProcessSnapshot();
  ASSERT_TRUE(snap) << snap.error().Message();
  ASSERT_GE(snap->size(), 3u);
  EXPECT_EQ((*snap)[0].pid, 0u);
  EXPECT_EQ((*snap)[1].exe_file, "System");
  const ProcessEntry* self = nullptr;
  for (const ProcessEntry& e : *snap) {
    if (e.pid == static_cast<uint32_t>(getpid())) self = &e;
  }
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->exe_file, "platform_test");
  EXPECT_EQ(self->parent_pid, static_cast<uint32_t>(getppid()));
  EXPECT_EQ(self->image.substr(0, 3), "Z:\\");  // outside the machine root
}

// A child that sleeps until it is ended, on the machine its environment
// names.
// The environment is made before the fork: the child only runs exec.
pid_t SleeperOn(const std::string& root) {
  const std::string var = "BRISEL_SIM_ROOT=" + root;
  char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
  char* const envp[] = {const_cast<char*>(var.c_str()), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    execve("/bin/sleep", argv, envp);
    _exit(127);
  }
  return pid;
}

// Fault mended: the snapshot listed the programs of every simulated machine
// on the computer, so a test saw (and a sweep could end) the programs of
// tests running beside it.
TEST(Processes, SnapshotHoldsOnlyThisMachinesProcesses) {
  ScopedMachine m;
  const pid_t ours = SleeperOn(m.Root());
  const pid_t other = SleeperOn(m.Root() + "-other");
  const pid_t inherited = Sleeper();
  // A forked child shows the parent's environment until it has run exec.
  auto execed = [](pid_t pid) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "sleep";
  };
  ASSERT_TRUE(testsupport::Eventually([&] { return execed(ours) && execed(other) && execed(inherited); }));
  auto listed = [](pid_t pid) {
    auto snap = ProcessSnapshot();
    return snap && std::any_of(snap->begin(), snap->end(),
                               [&](const ProcessEntry& e) { return e.pid == static_cast<uint32_t>(pid); });
  };
  EXPECT_TRUE(testsupport::Eventually([&] { return listed(ours) && listed(inherited); }));
  EXPECT_FALSE(listed(other));
  for (pid_t pid : {ours, other, inherited}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

TEST(Processes, OpenTerminateAndExitCode) {
  ScopedMachine m;
  pid_t child = Sleeper();
  ASSERT_GT(child, 0);
  struct Case {
    std::string name;
    uint32_t pid, access, want;
  };
  const Case cases[] = {
      {"idle process", 0, process_access::kQueryLimitedInformation, kErrorInvalidParameter},
      {"System", 4, process_access::kQueryLimitedInformation, kErrorAccessDenied},
      {"no such process", 0x7ffffff0, process_access::kQueryLimitedInformation, kErrorInvalidParameter},
      {"the child", static_cast<uint32_t>(child), process_access::kTerminate, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = OpenProcess(c.pid, c.access);
    EXPECT_EQ(h ? 0 : WinErrorCode(h.error()), c.want);
  }
  auto query = OpenProcess(child, process_access::kQueryLimitedInformation);
  ASSERT_TRUE(query);
  EXPECT_EQ(*query->ExitCode(), kStillActive);
  EXPECT_TRUE(IsWinError(query->Terminate(1).error(), kErrorAccessDenied));  // not opened for it
  auto term = OpenProcess(child, process_access::kTerminate | process_access::kQueryLimitedInformation);
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->Terminate(7));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(*query->ExitCode(), 7u);  // another handle sees the same code
  EXPECT_TRUE(IsWinError(term->Terminate(8).error(), kErrorAccessDenied));
}

TEST(Processes, ExitCodeOfAChildThatExitsByItself) {
  // The child exits once the test closes the pipe, not after a time that
  // a busy machine could outrun.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  if (child == 0) {
    close(go[1]);
    char c;
    (void)!read(go[0], &c, 1);
    _exit(3);
  }
  close(go[0]);
  ScopedMachine m;
  auto h = OpenProcess(child, process_access::kQueryLimitedInformation);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h->ExitCode(), kStillActive);
  close(go[1]);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(*h->ExitCode(), 3u);
  waitpid(child, nullptr, 0);
}

TEST(VersionTable, AnswersForItsPathsFirst) {
  ScopedMachine m;
  const std::string exe = m.Root() + "/Program Files/Opera/launcher.exe";
  std::filesystem::create_directories(std::filesystem::path(exe).parent_path());
  std::ofstream(exe) << "#!/bin/sh\n";
  const FileVersionInfo opera{{{0x0409, 0x04b0}, {0x0407, 0x04b0}}, "Opera Norway AS", "Opera Internet Browser",
                              "opera.exe", "Opera Internet Browser"};
  struct Case {
    std::string name;
    std::string path;
    std::optional<FileVersionInfo> want;
    uint32_t code;
  };
  ASSERT_TRUE(script::SetFileVersion(m.Root() + "/Program Files/Opera/../Opera/launcher.exe", opera));
  const std::vector<Case> cases = {
      {"listed file", exe, opera, 0},
      {"listed path that does not exist", m.Root() + "/ghost.exe", std::nullopt, kErrorFileNotFound},
      {"a file without a resource", m.Root() + "/plain.exe", std::nullopt, kErrorResourceTypeNotFound},
  };
  std::ofstream(m.Root() + "/plain.exe") << "MZ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = GetFileVersionInfo(c.path);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(WinErrorCode(got.error()), c.code) << got.error().Message();
    }
  }
  ASSERT_TRUE(script::SetFileVersion(m.Root() + "/ghost.exe", opera));
  EXPECT_EQ(GetFileVersionInfo(m.Root() + "/ghost.exe")->CompanyName, "Opera Norway AS");
  ASSERT_TRUE(script::SetFileVersion(exe, std::nullopt));
  EXPECT_FALSE(GetFileVersionInfo(exe));  // its own file has no resource
}

TEST(Privileges, EnabledAndPutBack) {
  if (!IsElevated()) GTEST_SKIP() << "a standard user's token holds neither privilege";
  for (Privilege p : {Privilege::kBackup, Privilege::kRestore}) {
    SCOPED_TRACE(std::string(PrivilegeName(p)));
    EXPECT_EQ(*LookupPrivilege(PrivilegeName(p)), p);
    EXPECT_FALSE(PrivilegeEnabled(p));
    auto before = SetPrivilege(p, true);
    ASSERT_TRUE(before);
    EXPECT_FALSE(*before);
    EXPECT_TRUE(PrivilegeEnabled(p));
    EXPECT_TRUE(*SetPrivilege(p, true));  // already on
    ASSERT_TRUE(SetPrivilege(p, *before));  // put back as it was
    EXPECT_FALSE(PrivilegeEnabled(p));
  }
  EXPECT_EQ(WinErrorCode(LookupPrivilege("SeDebugPrivilege").error()), kErrorNoSuchPrivilege);
}

}  // namespace
}  // namespace brisel::platform
