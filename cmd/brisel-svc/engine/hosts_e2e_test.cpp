// The hosts watch of a running engine, in this process on a simulated
// machine, serving on a high loopback port, with its checks a few hundred
// milliseconds apart: a redirect appended to the hosts file is reported at
// error level and, with hosts.revert and administrator rights, taken out
// again with a copy kept; the baseline outlives a restart; a standard
// user's engine reports and leaves the file alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/engine/engine.h"
#include "cmd/brisel-svc/engine/engine_testing.h"
#include "cmd/brisel-svc/flags.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/children.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

const std::string kHosts = "# Copyright (c) Microsoft Corp.\r\n#\r\n127.0.0.1 localhost\r\n::1 localhost\r\n";
constexpr char kReported[] = "msg=\"the hosts file points names at real addresses";
constexpr char kReverted[] = "msg=\"removed hosts file entries that routed around Brisel\"";
constexpr char kRecorded[] = "msg=\"hosts file baseline recorded\"";
constexpr char kNeedsAdmin[] = "msg=\"removing hosts file entries needs administrator rights\"";

// The engine's log lines so far.
std::string Joined(const log::MemorySink& sink) { return JoinStrings(sink.Lines(), "\n") + "\n"; }

// The first line holding the text, or "".
std::string LineWith(const std::string& log, std::string_view text) {
  for (const std::string& line : Split(log, "\n")) {
    if (line.find(text) != std::string::npos) return line;
  }
  return "";
}

bool WaitFor(const log::MemorySink& sink, std::string_view text, int seconds = 15) {
  return testsupport::Eventually([&] { return Joined(sink).find(text) != std::string::npos; }, seconds);
}

class HostsWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = machine_.Root() + "/ProgramData/Brisel";
    settings_ = dir_ + "/settings.json";
    ASSERT_TRUE(MakeDirs(dir_));
    auto system = platform::KnownFolderPath(platform::KnownFolder::kSystem);
    ASSERT_TRUE(system);
    hosts_ = *system + "/drivers/etc/hosts";
    ASSERT_TRUE(MakeDirs(DirName(hosts_)));
    ASSERT_TRUE(WriteFileAtomic(hosts_, kHosts));
    config::Config c = config::Default();
    c.Filtering.Groups = config::NullableList<std::string>::Empty();
    c.Filtering.Block = {"blocked.test"};
    c.Listener.Address = "127.0.0.1";
    c.Listener.Port = dnstest::FreePort();
    c.Upstream.Custom = "127.0.0.1:9";
    c.Upstream.Bootstrap = {"127.0.0.1:9"};
    c.Hosts = {.Watch = true, .Revert = true};
    ASSERT_TRUE(config::Save(settings_, c));
  }
  void TearDown() override { log::SetSink(nullptr); }

  // An engine started on the settings, its log in a fresh sink.
  std::unique_ptr<Engine> start(std::shared_ptr<log::MemorySink>& sink, Context& ctx) {
    sink = std::make_shared<log::MemorySink>();
    log::SetSink(sink);
    auto e = std::make_unique<Engine>(testing::InProcessOptions(dir_, settings_));
    e->hostsWatch().SetEvery(Millisecond * 200);
    ctx = Context::WithCancel(Context::Background());
    if (Status st = e->Start(ctx); !st) {
      ADD_FAILURE() << st.error().Message();
      return nullptr;
    }
    return e;
  }
  static void stop(Engine& e, Context& ctx) {
    ctx.Cancel();
    EXPECT_TRUE(e.Stop(Context::WithTimeout(Context::Background(), Second * 10)));
  }
  // Adds a line at the end, in place, as an editor or a program would.
  void append(const std::string& line) {
    std::ofstream(hosts_, std::ios::app | std::ios::binary) << line;
  }
  std::string read(const std::string& path) const { return ReadFile(path).value_or("<missing>"); }

  platform::ScopedMachine machine_;
  std::string dir_, settings_, hosts_;
};

TEST_F(HostsWatch, RedirectIsReportedAndRevertedAndTheBaselineOutlivesARestart) {
  if (!platform::IsElevated()) GTEST_SKIP() << "reverting the hosts file needs administrator rights";
  std::shared_ptr<log::MemorySink> sink;
  Context ctx = Context::Background();
  auto e = start(sink, ctx);
  ASSERT_TRUE(e);
  const std::string baseline_path = hostsguard::SnapshotPath(settings_);
  ASSERT_TRUE(WaitFor(*sink, kRecorded)) << Joined(*sink);
  const std::string baseline = read(baseline_path);

  append("203.0.113.5 blocked.test\r\n");
  ASSERT_TRUE(WaitFor(*sink, kReverted)) << Joined(*sink);
  std::string log = Joined(*sink);
  const std::string reported = LineWith(log, kReported);
  EXPECT_NE(reported.find("level=ERROR"), std::string::npos) << reported;
  EXPECT_NE(reported.find("entries=\"blocked.test -> 203.0.113.5\""), std::string::npos) << reported;
  EXPECT_NE(reported.find(R"(path=C:\Windows\System32\drivers\etc\hosts)"), std::string::npos) << reported;
  EXPECT_LT(log.find(kReported), log.find(kReverted)) << "reported by the check that reverts";
  EXPECT_NE(LineWith(log, kReverted).find(R"(copy_kept=C:\Windows\System32\drivers\etc\hosts.brisel-backup)"),
            std::string::npos)
      << log;
  EXPECT_EQ(read(hosts_), kHosts) << "the line is gone, the line endings kept";
  EXPECT_EQ(read(hosts_ + ".brisel-backup"), kHosts + "203.0.113.5 blocked.test\r\n");
  stop(*e, ctx);
  e.reset();

  // A line added while the engine is stopped is still an addition: the
  // restarted engine keeps the baseline it had and reverts the line.
  append("198.51.100.7 other.test\r\n");
  e = start(sink, ctx);
  ASSERT_TRUE(e);
  ASSERT_TRUE(WaitFor(*sink, kReverted)) << Joined(*sink);
  log = Joined(*sink);
  EXPECT_EQ(log.find(kRecorded), std::string::npos) << log;
  EXPECT_EQ(read(baseline_path), baseline);
  EXPECT_NE(LineWith(log, kReported).find("entries=\"other.test -> 198.51.100.7\""), std::string::npos) << log;
  EXPECT_EQ(read(hosts_), kHosts);
  EXPECT_EQ(read(hosts_ + ".brisel-backup"), kHosts + "198.51.100.7 other.test\r\n");
  auto state = e->hostsWatch().State();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->Exists && state->HasBaseline);
  stop(*e, ctx);
}

// Fault mended: with the hosts file's folder a link to a folder outside the
// machine, the guard rewrote that real hosts file and left its copy beside
// it. The redirect is still reported; nothing outside the machine is
// written, and the refusal is logged.
TEST_F(HostsWatch, AHostsFileReachedThroughALinkOutOfTheMachineIsLeftAlone) {
  if (!platform::IsElevated()) GTEST_SKIP() << "reverting the hosts file needs administrator rights";
  testsupport::TempDir real("etc");
  ASSERT_TRUE(WriteFileAtomic(real.Path("hosts"), kHosts));
  const std::string etc = DirName(hosts_);
  std::filesystem::remove_all(etc);
  std::filesystem::create_directory_symlink(real.Dir(), etc);
  std::shared_ptr<log::MemorySink> sink;
  Context ctx = Context::Background();
  auto e = start(sink, ctx);
  ASSERT_TRUE(e);
  ASSERT_TRUE(WaitFor(*sink, kRecorded)) << Joined(*sink);
  const std::string outside = kHosts + "203.0.113.5 blocked.test\r\n";
  append("203.0.113.5 blocked.test\r\n");
  ASSERT_TRUE(WaitFor(*sink, "msg=\"could not remove the hosts file entries\"")) << Joined(*sink);
  const std::string log = Joined(*sink);
  EXPECT_NE(LineWith(log, kReported).find("entries=\"blocked.test -> 203.0.113.5\""), std::string::npos) << log;
  EXPECT_NE(LineWith(log, "could not remove").find("outside the simulated machine"), std::string::npos) << log;
  EXPECT_EQ(log.find(kReverted), std::string::npos) << log;
  stop(*e, ctx);
  EXPECT_EQ(testsupport::DescribeTree(real.Dir()),
            fmt::format(". folder 0700 0:0\nhosts file holding {} 0644 0:0\n", outside));
}

// A standard user's engine (a child process under another account when
// the test runs as root) reports the redirect and the missing rights and
// leaves the file as it is.
TEST_F(HostsWatch, WithoutElevationTheRedirectIsReportedAndLeft) {
  const bool drop = geteuid() == 0;
  const uid_t nobody = 65534;
  if (drop) {
    ASSERT_EQ(chmod(machine_.Root().c_str(), 0755), 0);
    for (const std::string& p : {dir_, settings_}) ASSERT_EQ(chown(p.c_str(), nobody, nobody), 0);
  }
  const std::string child_log = dir_ + "/child.log";
  ASSERT_TRUE(testsupport::OnlyThread()) << "the child runs an engine";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (drop && (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0)) _exit(10);
    if (platform::IsElevated()) _exit(11);
    std::shared_ptr<log::MemorySink> sink;
    Context ctx = Context::Background();
    auto e = start(sink, ctx);
    if (!e) _exit(12);
    const bool seen = WaitFor(*sink, kNeedsAdmin, 20);
    stop(*e, ctx);
    e.reset();
    std::ofstream(child_log) << Joined(*sink);
    _exit(seen ? 0 : 13);
  }
  const std::string baseline_path = hostsguard::SnapshotPath(settings_);
  EXPECT_TRUE(testsupport::Eventually([&] { return FileExists(baseline_path); }));
  append("203.0.113.5 blocked.test\r\n");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string log = read(child_log);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << log;
  const std::string reported = LineWith(log, kReported);
  EXPECT_NE(reported.find("level=ERROR"), std::string::npos) << log;
  EXPECT_NE(reported.find("entries=\"blocked.test -> 203.0.113.5\""), std::string::npos) << log;
  EXPECT_NE(LineWith(log, kNeedsAdmin).find("level=WARN"), std::string::npos) << log;
  EXPECT_EQ(log.find(kReverted), std::string::npos) << log;
  EXPECT_EQ(read(hosts_), kHosts + "203.0.113.5 blocked.test\r\n");
  EXPECT_FALSE(FileExists(hosts_ + ".brisel-backup"));
}

}  // namespace
}  // namespace brisel::svc
