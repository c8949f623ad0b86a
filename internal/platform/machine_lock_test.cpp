// The simulated machine's locks against a user without rights: a standard
// user's process opens every file under the machine root it can and holds
// every lock it can take, read-only handles included; an administrator's
// registry write, scripted fault and event report still go through.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/eventlog.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/children.h"

namespace brisel::platform {
namespace {

constexpr uid_t kNobody = 65534;

// What an administrator does on the machine: each store and the event log
// once. Ok when all went through.
Status AdministratorsWork() {
  auto key = CreateKey(RegRoot::kLocalMachine, R"(SOFTWARE\Brisel\Lock)", key_access::kAllAccess);
  if (!key) return Fail(key.error());
  if (Status st = key->SetValue("n", RegValue::Dword(1)); !st) return st;
  if (Status st = script::FailWith("DnsFlushResolverCache", 5); !st) return st;
  if (Status st = script::ClearFailures(); !st) return st;
  auto source = RegisterEventSource("Brisel");
  if (!source) return Fail(source.error());
  return ReportEvent(*source, EventType::kInformation, 1, "still writing");
}

// In the child: as nobody, opens every file below root read-only (and
// read-write where it may), takes every lock it can, says how many, holds.
[[noreturn]] void HoldEverything(const std::string& root, int report) {
  if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) _exit(10);
  int held = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    for (int mode : {O_RDONLY, O_RDWR}) {
      int fd = ::open(it->path().c_str(), mode | O_NOFOLLOW);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) held++;
      struct flock fl{};
      fl.l_type = mode == O_RDONLY ? F_RDLCK : F_WRLCK;
      fl.l_whence = SEEK_SET;
      if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) held++;
    }
  }
  if (::write(report, &held, sizeof held) != sizeof held) _exit(11);
  for (;;) ::pause();
}

TEST(MachineLocks, AUserWithoutRightsCannotStallAnAdministrator) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a standard user beside an administrator";
  ScopedMachine m;
  ASSERT_TRUE(AdministratorsWork());
  // Lock files an older build left open to everyone are narrowed at use.
  for (const auto& e : std::filesystem::recursive_directory_iterator(m.Root())) {
    if (e.path().extension() == ".lock") {
      ASSERT_EQ(chmod(e.path().c_str(), 0644), 0);
    }
  }
  ASSERT_TRUE(AdministratorsWork());
  for (const auto& e : std::filesystem::recursive_directory_iterator(m.Root())) {
    if (e.path().extension() != ".lock") continue;
    struct stat st;
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << e.path();
  }
  ASSERT_EQ(chmod(m.Root().c_str(), 0755), 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(testsupport::OnlyThread()) << "the child runs real code";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) HoldEverything(m.Root(), fds[1]);
  ::close(fds[1]);
  int held = -1;
  ASSERT_EQ(::read(fds[0], &held, sizeof held), static_cast<ssize_t>(sizeof held));
  ::close(fds[0]);

  auto work = std::async(std::launch::async, AdministratorsWork);
  const bool done = testsupport::Eventually(
      [&] { return work.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10);
  kill(pid, SIGKILL);  // a stalled write goes on once the locks are gone
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(done) << "the administrator's writes waited for a standard user's locks (" << held << " held)";
  Status st = work.get();
  EXPECT_TRUE(st) << st.error().Message();
}

}  // namespace
}  // namespace brisel::platform
