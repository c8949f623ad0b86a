#include "internal/session/session.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/testsupport/program.h"

namespace brisel::session {
namespace {

// A real child running a copy of sleep under the given file name.
pid_t Start(const testsupport::TempDir& dir, const std::string& name) {
  return testsupport::StartProgram(dir.Path(name));
}

bool Alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

void Reap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(SessionEnd, EndsEveryProcessOfANameIgnoringCase) {
  platform::ScopedMachine m;
  testsupport::TempDir dir;
  const std::string name = "Game" + std::to_string(getpid()) + ".exe";
  pid_t a = Start(dir, name), b = Start(dir, name);
  auto running = Running(name);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->size(), 2u);
  auto [ended, st] = End("game" + std::to_string(getpid()) + ".EXE");
  EXPECT_TRUE(st) << st.error().Message();
  EXPECT_EQ(ended, 2);
  int status = 0;
  EXPECT_EQ(waitpid(a, &status, 0), a);
  EXPECT_EQ(waitpid(b, &status, 0), b);
  auto none = End(name);
  EXPECT_EQ(none.first, 0);
  EXPECT_TRUE(none.second);
}

// Settings can name anything; Windows' own programs, the recovery tools and
// Brisel's programs are never ended, and nothing is touched.
TEST(SessionEnd, NeverEndsProgramsThatMayNeverBeBlocked) {
  platform::ScopedMachine m;
  testsupport::TempDir dir;
  for (std::string name : {"explorer.exe", "TaskMgr.exe", "brisel-svc.exe", "cmd.exe"}) {
    SCOPED_TRACE(name);
    pid_t pid = Start(dir, name);
    auto running = Running(name);
    ASSERT_TRUE(running);
    ASSERT_GE(running->size(), 1u) << "the program to spare is not seen running";
    auto [ended, st] = End(name);
    EXPECT_EQ(ended, 0);
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), ErrNeverEnded));
    EXPECT_TRUE(Alive(pid));
    Reap(pid);
  }
  EXPECT_TRUE(Endable("game.exe"));
  EXPECT_FALSE(Endable(""));
}

}  // namespace
}  // namespace brisel::session
