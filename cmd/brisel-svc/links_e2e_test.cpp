// The simulated machine's bound through the built programs: a folder on the
// way to Brisel's files or to the machine's own state that is a link to a
// folder outside the machine is never written through, by the engine, its
// commands or the simulation's own tool, and the engine does not start on
// such a folder of Brisel's.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/ports.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testsupport::Eventually;

// Every entry below dir with its kind, size and mode, one a line.
std::string Listing(const std::string& dir) {
  namespace fs = std::filesystem;
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    out += fmt::format("{} {:o} {}\n", it->path().string(), st.st_mode, S_ISDIR(st.st_mode) ? 0 : st.st_size);
  }
  return out;
}

// Fault mended: with a folder on the way to Brisel's files a link to a
// folder outside the simulated machine, the engine and the simulation
// wrote the settings, their locks, the hosts baseline, the statistics
// database, the list cache and the simulated registry there, and the
// engine only logged that it could not fully protect its data folder.
// Each writer refuses such a path, the engine does not start on such a
// folder of Brisel's and says where it leads, and nothing outside changes.
TEST(LinkedFoldersE2E, NothingIsWrittenThroughALinkThatLeadsOutside) {
  if (!platform::IsElevated()) GTEST_SKIP() << "the engine's machine-wide folders need an elevated run";
  struct Case {
    std::string name;
    std::string place;  // below the machine root
    bool brisels;       // a folder of Brisel's own: the engine does not start
  };
  const Case cases[] = {
      {"the data folder", "ProgramData/Brisel", true},
      {"ProgramData", "ProgramData", true},
      {"roaming Brisel", "Users/Administrator/AppData/Roaming/Brisel", true},
      {"local Brisel", "Users/Administrator/AppData/Local/Brisel", true},
      {"the registry", "registry", false},
      {"the security store", "security", false},
      {"the network", "network", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    platform::ScopedMachine machine;
    testsupport::TempDir outside("outside");
    ASSERT_TRUE(WriteFileAtomic(outside.Dir() + "/kept.txt", "someone else's\n"));
    const std::string link = machine.Root() + "/" + tc.place;
    ASSERT_TRUE(MakeDirs(DirName(link)));
    ASSERT_EQ(symlink(outside.Dir().c_str(), link.c_str()), 0) << link;
    const std::string before = Listing(outside.Dir());

    const std::string port = std::to_string(testsupport::ReservedPort());
    testing::Background engine({"-no-selftest", "-port", port, "-upstream", "127.0.0.1:9", "-groups", ""},
                               machine.Root(), machine.Root() + "/engine.log");
    ASSERT_TRUE(Eventually([&] { return engine.Exited() || engine.Log().find("msg=ready") != std::string::npos; }, 60))
        << engine.Log();
    const bool started = !engine.Exited();
    const int code = engine.Stop(SIGINT);
    if (tc.brisels) {
      EXPECT_FALSE(started) << engine.Log();
      EXPECT_EQ(code, 1) << engine.Log();
      EXPECT_NE(engine.Log().find(" leads to " + outside.Dir() + ", outside the simulated machine"), std::string::npos)
          << engine.Log();
      EXPECT_NE(engine.Log().find("and the engine does not start on it"), std::string::npos) << engine.Log();
    }
    // The commands and the simulation's own tool that write there.
    (void)testing::RunSvc({"-block-site", "a.example"}, machine.Root());
    (void)testing::RunSvc({"-protect-settings"}, machine.Root());
    (void)testing::RunSvc({"-doh-lockdown"}, machine.Root());
    (void)testing::RunProgram({std::string(BRISEL_BINARY_DIR) + "/internal/platform/brisel-sim", "dns-client-port",
                               port},
                              machine.Root());
    EXPECT_EQ(Listing(outside.Dir()), before);
    EXPECT_EQ(ReadFile(outside.Dir() + "/kept.txt").value_or("gone"), "someone else's\n");
  }
}

// Fault mended: the engine keeps the paths it found at its start, so a
// data folder moved aside while it ran and replaced by a link to a folder
// outside the machine took whatever was written next: a command's lock,
// the DNS record, the settings, the hosts baseline, the engine's own
// periodic records. Each write asks at its moment where the folder really
// leads; nothing outside appears or changes, and the refusal is said.
TEST(LinkedFoldersE2E, AFolderSwappedForALinkWhileTheEngineRunsGetsNothing) {
  if (!platform::IsElevated()) GTEST_SKIP() << "the engine's machine-wide folders need an elevated run";
  platform::ScopedMachine machine;
  testsupport::TempDir outside("outside");
  ASSERT_TRUE(WriteFileAtomic(outside.Dir() + "/kept.txt", "someone else's\n"));
  const std::string port = std::to_string(testsupport::ReservedPort());
  // Holding the machine's DNS, so it keeps a record that it gives back.
  ASSERT_TRUE(platform::script::SetDnsClientPort(std::stoi(port)));
  auto upstream = dnstest::Unbound::Start({});
  ASSERT_TRUE(upstream) << upstream.error().Message();
  const std::string up = (*upstream)->PlainAddr();
  testing::Background engine(
      {"-no-selftest", "-apply-dns", "-port", port, "-upstream", up, "-bootstrap", up, "-groups", ""}, machine.Root(),
      machine.Root() + "/engine.log");
  ASSERT_TRUE(Eventually([&] { return engine.Exited() || engine.Log().find("msg=ready") != std::string::npos; }, 60))
      << engine.Log();
  ASSERT_FALSE(engine.Exited()) << engine.Log();

  const std::string data = machine.Root() + "/ProgramData/Brisel";
  ASSERT_EQ(rename(data.c_str(), (data + ".aside").c_str()), 0);
  ASSERT_EQ(symlink(outside.Dir().c_str(), data.c_str()), 0);
  const std::string before = Listing(outside.Dir());
  const std::string refusal = " leads to " + outside.Dir() + ", outside the simulated machine";

  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool says;  // the command's own write is refused and it says why
  };
  const Case cases[] = {
      {"a settings change", {"-block-site", "a.example"}, true},
      {"a pause", {"-pause", "15m"}, true},
      {"stopping the service", {"-service", "stop"}, false},
      {"restoring DNS", {"-restore-dns"}, false},
      {"removing the service", {"-service", "uninstall"}, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = testing::RunSvc(tc.args, machine.Root());
    if (tc.says) {
      EXPECT_NE(r.Err.find(refusal), std::string::npos) << r.Err;
    }
    EXPECT_EQ(Listing(outside.Dir()), before) << r.Err;
  }
  // The engine's own writes while it runs and as it ends (its records, the
  // DNS it gives back) are refused too, and its log says why.
  (void)engine.Stop(SIGINT);
  EXPECT_NE(engine.Log().find(refusal), std::string::npos) << engine.Log();
  EXPECT_EQ(Listing(outside.Dir()), before) << engine.Log();
  EXPECT_EQ(ReadFile(outside.Dir() + "/kept.txt").value_or("gone"), "someone else's\n");
}

// Fault mended: with the service running, its data folder moved aside and
// a link to a folder outside put in its place, "-service stop" made the
// DNS record's lock file outside, and the service's own writes went the
// same way. Each command and the service itself now ask at the write.
TEST(LinkedFoldersE2E, ADataFolderSwappedForALinkWhileTheServiceRunsGetsNothing) {
  if (!platform::IsElevated()) GTEST_SKIP() << "the service manager needs an elevated process";
  platform::ScopedMachine machine;
  testsupport::TempDir outside("outside");
  ASSERT_TRUE(WriteFileAtomic(outside.Dir() + "/kept.txt", "someone else's\n"));
  const std::string data = machine.Root() + "/ProgramData/Brisel";
  const int port = testsupport::ReservedPort();
  ASSERT_TRUE(platform::script::SetDnsClientPort(port));
  auto upstream = dnstest::Unbound::Start({});
  ASSERT_TRUE(upstream) << upstream.error().Message();
  const std::string up = (*upstream)->PlainAddr();
  auto installed = testing::RunSvc({"-service", "install", "-port", std::to_string(port), "-no-selftest", "-upstream",
                                    up, "-bootstrap", up, "-groups", "", "-apply-dns"},
                                   machine.Root());
  ASSERT_EQ(installed.Code, 0) << installed.Err;
  auto started = testing::RunSvc({"-service", "start"}, machine.Root());
  ASSERT_EQ(started.Code, 0) << started.Err;
  const std::string log = data + "/brisel.log";
  ASSERT_TRUE(Eventually([&] { return ReadFile(log).value_or("").find("msg=ready") != std::string::npos; }, 60))
      << ReadFile(log).value_or("no log");

  ASSERT_EQ(rename(data.c_str(), (data + ".aside").c_str()), 0);
  ASSERT_EQ(symlink(outside.Dir().c_str(), data.c_str()), 0);
  const std::string before = Listing(outside.Dir());
  const std::string refusal = " leads to " + outside.Dir() + ", outside the simulated machine";
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"a settings change", {"-block-site", "a.example"}},
      {"a pause", {"-pause", "15m"}},
      {"restoring DNS", {"-restore-dns"}},
      {"stopping the service", {"-service", "stop"}},
      {"removing the service", {"-service", "uninstall"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = testing::RunSvc(tc.args, machine.Root());
    EXPECT_EQ(Listing(outside.Dir()), before) << r.Out << r.Err;
  }
  // The service's own writes as it stopped (the DNS it gives back, its
  // record) were refused and its log, open in the folder moved aside, says
  // why.
  const std::string moved_log = data + ".aside/brisel.log";
  EXPECT_TRUE(Eventually([&] { return ReadFile(moved_log).value_or("").find(refusal) != std::string::npos; }, 60))
      << ReadFile(moved_log).value_or("no log");
  EXPECT_EQ(Listing(outside.Dir()), before);
  EXPECT_EQ(ReadFile(outside.Dir() + "/kept.txt").value_or("gone"), "someone else's\n");
  // Put back, so the service goes with the machine.
  ASSERT_EQ(unlink(data.c_str()), 0);
  ASSERT_EQ(rename((data + ".aside").c_str(), data.c_str()), 0);
  (void)testing::RunSvc({"-service", "stop"}, machine.Root());
  (void)testing::RunSvc({"-service", "uninstall"}, machine.Root());
}

}  // namespace
}  // namespace brisel::svc
