// Folder and file blocks end to end: the built brisel-svc runs in the
// foreground on a high loopback port, asking a real unbound, on a simulated
// machine holding a real folder; the commands run as separate processes. -block-path puts the deny
// on, -show-paths reports it, a pause lifts it and its end puts it back,
// and -restore-paths asks the settings password and puts the exact list
// from before back.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "cmd/brisel-svc/cmd_test_util.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/pathblock/deny.h"
#include "internal/pathblock/machine.h"
#include "internal/platform/file_security.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"

namespace brisel::svc {
namespace {

using testing::Background;
using testing::RunSvc;

constexpr const char* kGames = R"(C:\Games)";

class PathsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::IsElevated()) GTEST_SKIP() << "blocks are placed by an elevated process";
    settings_ = config::DefaultPath().value();
    ASSERT_TRUE(MakeDirs(DirName(settings_)));
    games_ = *platform::ToNativePath(kGames);
    std::filesystem::create_directories(games_);
    const platform::Sid users = *platform::WellKnownSid(platform::WellKnown::kUsers);
    ASSERT_TRUE(platform::SetFileDacl(games_, {platform::Allow(users, platform::rights::kFileAllAccess, 3)}, true));
    original_ = dacl();
    auto u = dnstest::Unbound::Start({{"example.com. 300 IN A 192.0.2.1"}, {}});
    ASSERT_TRUE(u) << u.error().Message();
    unbound_ = std::move(*u);
  }
  testing::RunResult cmd(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {"-config", settings_, "-db", db()});
    return RunSvc(args, machine_.Root(), input);
  }
  std::string db() const { return JoinPath(DirName(settings_), "brisel.db"); }
  // The folder's list as SDDL with its protection.
  std::pair<std::string, bool> dacl() const {
    auto sd = platform::GetFileSecurity(games_);
    EXPECT_TRUE(sd) << sd.error().Message();
    if (!sd) return {};
    const pathblock::RecordedDacl d = pathblock::recordedDacl(*sd);
    return {d.SDDL, d.Protected};
  }
  bool standardUserCanRead() const {
    auto sd = platform::GetFileSecurity(games_);
    return sd && platform::AccessCheck(*sd, platform::StandardUserToken(platform::LocalAccountSid(1234)),
                                       platform::rights::kFileReadData);
  }
  // The engine on this machine's settings with the password "correct horse".
  std::unique_ptr<Background> startEngine() {
    const std::string upstream = unbound_->PlainAddr();
    config::Config c;
    EXPECT_TRUE(testing::SaveEngineSettings(machine_.Root(), settings_, dnstest::FreePort(), upstream, &c));
    c.Protection.PasswordHash = testing::PasswordHash();
    EXPECT_TRUE(config::Save(settings_, c));
    return std::make_unique<Background>(
        std::vector<std::string>{"-config", settings_, "-db", db(), "-cache-dir", machine_.Root() + "/cache"},
        machine_.Root(), machine_.Root() + "/engine.log");
  }

  platform::ScopedMachine machine_;
  std::unique_ptr<dnstest::Unbound> unbound_;
  std::string settings_, games_;
  std::pair<std::string, bool> original_;
};

TEST_F(PathsE2E, BlockShowPauseAndRestore) {
  auto engine_ptr = startEngine();
  Background& engine = *engine_ptr;
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  ASSERT_TRUE(standardUserCanRead());

  auto blocked = cmd({"-block-path", kGames, "-path-audience", "everyone"});
  ASSERT_EQ(blocked.Code, 0) << blocked.Err;
  EXPECT_EQ(blocked.Out, fmt::format("Blocking {} for everyone, in {}\n", kGames, settings_));
  EXPECT_FALSE(standardUserCanRead());
  const std::string snapshot = JoinPath(DirName(settings_), "path-snapshot.json");
  ASSERT_TRUE(FileExists(snapshot));

  std::string never;
  for (const std::string& d : pathblock::RefusedDirs()) never += "  " + d + "\n";
  auto shown = cmd({"-show-paths"});
  ASSERT_EQ(shown.Code, 0) << shown.Err;
  EXPECT_EQ(shown.Out, "PATH      DENIED TO  IN FORCE\n"
                       "C:\\Games  everyone   yes\n"
                       "\nelevated: true\nsnapshot: " + snapshot + "\n\nNever blockable:\n" + never +
                           "\nAn administrator can take ownership of any path and grant access again.\n"
                           "This is friction, not a wall.\n");

  auto paused = cmd({"-pause", "15m", "-password", "correct horse"});
  ASSERT_EQ(paused.Code, 0) << paused.Err;
  ASSERT_TRUE(engine.WaitForLog("paused; folder and file blocks lifted until the pause ends")) << engine.Log();
  EXPECT_TRUE(standardUserCanRead());
  EXPECT_EQ(dacl(), original_);
  EXPECT_FALSE(FileExists(snapshot));

  auto resumed = cmd({"-resume", "-password", "correct horse"});
  ASSERT_EQ(resumed.Code, 0) << resumed.Err;
  ASSERT_TRUE(engine.WaitForLog("pause over: blocking again")) << engine.Log();
  EXPECT_FALSE(standardUserCanRead());
  ASSERT_TRUE(FileExists(snapshot));

  auto unanswered = cmd({"-restore-paths"});
  EXPECT_EQ(unanswered.Code, 1) << unanswered.Err;
  EXPECT_EQ(cmd({"-restore-paths", "-password", "wrong horse"}).Code, 3);
  EXPECT_FALSE(standardUserCanRead());
  auto restored = cmd({"-restore-paths"}, "correct horse\n");
  ASSERT_EQ(restored.Code, 0) << restored.Err;
  EXPECT_NE(restored.Out.find("Restored 1 path(s).\nThe settings file still lists them; edit it or use -unblock-path "
                              "so a running service does not put them back.\n"),
            std::string::npos)
      << restored.Out;
  EXPECT_EQ(dacl(), original_);
  EXPECT_TRUE(standardUserCanRead());
  EXPECT_FALSE(FileExists(snapshot));
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

}  // namespace
}  // namespace brisel::svc
