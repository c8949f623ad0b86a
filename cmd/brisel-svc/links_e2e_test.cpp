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

}  // namespace
}  // namespace brisel::svc
