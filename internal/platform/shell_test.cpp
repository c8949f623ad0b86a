// The shell's "runas" on the simulated machine: the prompt's scripted
// answers, a real child waited on with a limit and its exit code, the
// parameter text split into the child's arguments; and a root test process
// standing in for a person, whose access checks the platform honours.
#include "internal/platform/shell.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/platform/desktop.h"
#include "internal/platform/file_security.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

ShellRun Sh(const std::string& script) {
  ShellRun run;
  run.file = "/bin/sh";
  run.parameters = "-c \"" + script + "\"";
  return run;
}

TEST(Shell, ConsentAndExitCodes) {
  ScopedMachine machine;
  auto ok = ShellExecuteEx(Sh("exit 7"));
  ASSERT_TRUE(ok) << ok.error().Message();
  ASSERT_TRUE(ok->Wait(Second * 30).value());
  EXPECT_EQ(ok->ExitCode().value(), 7u);

  ASSERT_TRUE(script::QueueConsent(script::Consent::kDecline));
  auto declined = ShellExecuteEx(Sh("exit 0"));
  ASSERT_FALSE(declined);
  EXPECT_TRUE(IsWinError(declined.error(), kErrorCancelled));

  ASSERT_TRUE(script::QueueConsent(script::Consent::kOutlive));
  auto held = ShellExecuteEx(Sh("exit 0"));
  ASSERT_TRUE(held);
  EXPECT_FALSE(held->Wait(Millisecond * 200).value()) << "the child outlives the wait";
  EXPECT_EQ(held->ExitCode().value(), kStillActive);
  kill(static_cast<pid_t>(held->Pid()), SIGKILL);
  ASSERT_TRUE(held->Wait(Second * 30).value());

  ShellRun none;
  none.file = JoinPath(machine.Root(), "none.exe");
  auto missing = ShellExecuteEx(none);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsWinError(missing.error(), kErrorFileNotFound));

  auto runs = script::ShellRuns().value();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].answer, "allow");
  EXPECT_EQ(runs[1].answer, "decline");
  EXPECT_EQ(runs[1].pid, 0u);
  EXPECT_EQ(runs[2].answer, "outlive");
  EXPECT_EQ(runs[0].parameters, "-c \"exit 7\"");
}

// The child runs elevated whatever its parent's scripted identity, in the
// folder asked, with the arguments the parameter text stands for.
TEST(Shell, ChildIsElevatedInItsFolder) {
  ScopedMachine machine;
  script::SetIdentity(script::Identity::kStandardUser, "alice");
  const std::string out = JoinPath(machine.Root(), "out");
  ShellRun run = Sh("pwd > out; printf '%s|' \\\"$0\\\" \\\"$1\\\" >> out; env | grep -c BRISEL_SIM_TOKEN >> out");
  run.parameters += " \"a b\\\\\" \"say \\\"hi\\\"\"";
  run.directory = machine.Root();
  auto child = ShellExecuteEx(run);
  script::SetIdentity(script::Identity::kElevated);
  ASSERT_TRUE(child) << child.error().Message();
  ASSERT_TRUE(child->Wait(Second * 30).value());
  EXPECT_EQ(ReadFile(out).value(), machine.Root() + "\na b\\|say \"hi\"|0\n");
}

// The interface blocks its quit signals in every thread; a program it
// starts must still end when asked to, not carry that mask along.
TEST(Shell, ChildCanBeEndedWhateverItsStarterBlocked) {
  ScopedMachine machine;
  sigset_t quit, before;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &quit, &before), 0);
  auto child = ShellExecuteEx(Sh("kill -TERM $$; exit 3"));
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
  ASSERT_TRUE(child) << child.error().Message();
  ASSERT_TRUE(child->Wait(Second * 30).value());
  EXPECT_EQ(child->ExitCode().value(), 128u + SIGTERM) << "the child ignored its end";
}

TEST(Identity, AccessChecksFollowTheScriptedPerson) {
  ScopedMachine machine;
  const std::string dir = JoinPath(machine.Root(), "ProgramData/Brisel");
  ASSERT_TRUE(MakeDirs(dir));
  const std::string locked = JoinPath(dir, "settings.json"), open = JoinPath(machine.Root(), "open.json");
  ASSERT_TRUE(WriteFileAtomic(locked, "{}"));
  ASSERT_TRUE(WriteFileAtomic(open, "{}"));
  ASSERT_TRUE(SetFileDacl(locked, ParseSddl("D:(A;;FA;;;BA)(A;;FR;;;BU)").value().dacl.value(), true));
  ASSERT_TRUE(SetFileDacl(machine.Root(), ParseSddl("D:(A;OICI;FA;;;BU)").value().dacl.value(), true));
  ASSERT_TRUE(SetFileDacl(dir, ParseSddl("D:(A;OICI;FA;;;BA)(A;OICI;FR;;;BU)").value().dacl.value(), true));
  struct Case {
    std::string name;
    script::Identity who;
    bool elevated, locked_ok;
  };
  for (const Case& c : std::vector<Case>{{"elevated", script::Identity::kElevated, true, true},
                                         {"administrator's window", script::Identity::kAdministrator, false, false},
                                         {"standard user", script::Identity::kStandardUser, false, false}}) {
    SCOPED_TRACE(c.name);
    script::SetIdentity(c.who, "alice");
    EXPECT_EQ(IsElevated(), c.elevated);
    Status st = CheckReplaceAccess(locked);
    EXPECT_EQ(st.has_value(), c.locked_ok);
    if (!st) {
      EXPECT_TRUE(IsWinError(st.error(), kErrorAccessDenied));
    }
    EXPECT_TRUE(CheckReplaceAccess(open)) << "a folder every user may write";
    EXPECT_TRUE(CheckReplaceAccess(JoinPath(machine.Root(), "new.json")));
  }
  script::SetIdentity(script::Identity::kElevated);
}

// A deny entry for Administrators holds for an administrator's window that
// is not elevated; an allow entry does not open anything to it.
TEST(Identity, FilteredAdministratorToken) {
  ScopedMachine machine;
  script::SetIdentity(script::Identity::kAdministrator, "bob");
  Token t = ProcessToken().value();
  script::SetIdentity(script::Identity::kElevated);
  const Sid admins = WellKnownSid(WellKnown::kAdministrators).value();
  EXPECT_FALSE(t.Holds(admins));
  EXPECT_TRUE(t.HoldsForDeny(admins));
  EXPECT_FALSE(AccessCheck(ParseSddl("D:(A;;FA;;;BA)").value(), t, rights::kFileReadData));
  EXPECT_FALSE(AccessCheck(ParseSddl("D:(D;;FR;;;BA)(A;;FA;;;BU)").value(), t, rights::kFileReadData));
  EXPECT_TRUE(AccessCheck(ParseSddl("D:(A;;FA;;;BU)").value(), t, rights::kFileReadData));
}

// A program started through the shell gets none of its starter's
// descriptors, as a Windows program gets none of its starter's handles.
TEST(Shell, ChildGetsNoneOfItsStartersDescriptors) {
  ScopedMachine machine;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(dup2(ends[0], 100), 100);
  auto child = ShellExecuteEx(Sh("if [ -e /proc/$$/fd/100 ]; then exit 1; fi; exit 0"));
  close(100);
  close(ends[0]);
  close(ends[1]);
  ASSERT_TRUE(child) << child.error().Message();
  ASSERT_TRUE(child->Wait(Second * 30).value());
  EXPECT_EQ(child->ExitCode().value(), 0u) << "the child holds its starter's descriptor";
}

}  // namespace
}  // namespace brisel::platform
