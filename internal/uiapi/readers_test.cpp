// The interface's reads of what the engine did to the machine, around the
// real engine's commands; and the account and service the dashboard shows.
#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "internal/dohguard/machine.h"
#include "internal/platform/services.h"
#include "internal/platform/shell.h"
#include "internal/platform/folders.h"
#include "internal/platform/token.h"
#include "internal/uiapi/elevated.h"
#include "internal/uiapi/fixture.h"
#include "internal/winsvc/control.h"

namespace brisel::uiapi {
namespace {

namespace script = platform::script;

class ReadersTest : public ApiTest {
 protected:
  // Runs the engine elevated with these arguments; its exit code.
  static uint32_t Engine(const std::vector<std::string>& args) {
    WindowReturns returns;
    auto code = runAsWait(returns, BRISEL_SVC_PATH, args, Second * 60);
    EXPECT_TRUE(code) << code.error().Message();
    return code.value_or(1);
  }
  static bool AllLockedDown(const dohtable::Options& o) {
    auto states = dohguard::InspectFor(o);
    EXPECT_TRUE(states);
    bool all = !states->empty();
    for (const auto& s : *states) all = all && s.LockedDown;
    return all;
  }
};

TEST_F(ReadersTest, InspectForAroundTheLockdown) {
  const dohtable::Options o{.DoH = true};
  EXPECT_FALSE(AllLockedDown(o));
  ASSERT_EQ(Engine({"-doh-lockdown"}), 0u);
  EXPECT_TRUE(AllLockedDown(o));
  auto states = dohguard::InspectFor(o).value();
  ASSERT_EQ(states.size(), dohtable::Policies(o).size());
  EXPECT_TRUE(states[0].KeyExists);
  ASSERT_EQ(Engine({"-restore-doh"}), 0u);
  EXPECT_FALSE(AllLockedDown(o));
}

TEST(Account, ThisAccount) {
  platform::ScopedMachine machine;
  struct Case {
    std::string name;
    script::Identity who;
    std::string user;
    AccountInfo want;
  };
  const std::vector<Case> cases = {
      {"standard user", script::Identity::kStandardUser, "alice", {"alice", false}},
      {"administrator, window not elevated", script::Identity::kAdministrator, "bob", {"bob", true}},
      {"elevated", script::Identity::kElevated, "", {"Administrator", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script::SetIdentity(c.who, c.user);
    const AccountInfo got = thisAccount();
    EXPECT_EQ(got.Name, c.want.Name);
    EXPECT_EQ(got.Admin, c.want.Admin);
    EXPECT_EQ(platform::IsElevated(), c.who == script::Identity::kElevated);
  }
  script::SetIdentity(script::Identity::kElevated);
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"BRISEL-SIM\\alice", "alice"}, {"alice", "alice"}, {"CORP\\sub\\o'brien", "o'brien"}, {"", ""}}) {
    EXPECT_EQ(dropDomain(in), want) << in;
  }
}

// Where New finds the settings: the user's file for a standard user with
// no service and no machine file; the machine's otherwise.
TEST(New, SettingsPath) {
  platform::ScopedMachine machine;
  const std::string machine_path = config::DefaultPath().value();
  script::SetIdentity(script::Identity::kStandardUser, "alice");
  auto api = API::New();
  ASSERT_TRUE(api) << api.error().Message();
  EXPECT_EQ(api->SettingsPath(), config::UserPath().value());
  EXPECT_NE(api->SettingsPath(), machine_path);
  ASSERT_TRUE(MakeDirs(DirName(machine_path)));
  ASSERT_TRUE(WriteFileAtomic(machine_path, "{}\n"));
  EXPECT_EQ(API::New()->SettingsPath(), machine_path);
  std::filesystem::remove(machine_path);
  script::SetIdentity(script::Identity::kElevated);
  EXPECT_EQ(API::New()->SettingsPath(), machine_path);
}

TEST(Service, States) {
  platform::ScopedMachine machine;
  EXPECT_EQ(API::GetService().State, "not installed");
  auto scm = platform::ConnectServiceManager(platform::scm_access::kAllAccess);
  ASSERT_TRUE(scm);
  platform::ServiceConfig cfg;
  // A program that never reports to the manager stays "starting".
  const std::string sleeper = JoinPath(machine.Root(), "sleeper.exe");
  std::filesystem::copy_file("/bin/sleep", sleeper);
  std::filesystem::permissions(sleeper, std::filesystem::perms::owner_all);
  cfg.binary_path = winsvc::EscapeArg(platform::ToWindowsPath(sleeper)) + " 30";
  auto svc = platform::CreateService(*scm, "Brisel", cfg, platform::service_access::kAllAccess);
  ASSERT_TRUE(svc);
  ServiceInfo stopped = API::GetService();
  EXPECT_EQ(stopped.State, "stopped");
  EXPECT_TRUE(stopped.Installed);
  EXPECT_FALSE(stopped.Running);
  EXPECT_EQ(stopped.Name, "Brisel");
  auto started = platform::StartService(*svc);
  ASSERT_TRUE(started) << started.error().Message();
  ServiceInfo starting = API::GetService();
  EXPECT_EQ(starting.State, "starting");
  EXPECT_FALSE(starting.Running);
  // The program never answers a stop: it is ended by its id.
  if (starting.Pid > 0) kill(static_cast<pid_t>(starting.Pid), SIGKILL);
}

}  // namespace
}  // namespace brisel::uiapi
