// The program-blocking commands as a person runs them: the built brisel-svc
// against the simulated firewall and registry, as an elevated user.
#include "cmd/brisel-svc/commands/apps.h"

#include <gtest/gtest.h>

#include <regex>

#include "cmd/brisel-svc/cmd_test_util.h"
#include "internal/appblock/testing.h"
#include "internal/appset/appset.h"
#include "internal/config/pending.h"
#include "internal/limits/limits.h"
#include "internal/remoteaccess/remoteaccess.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::svc {
namespace {

using platform::RegValue;

class AppsCommandTest : public testing::CommandTest {
 protected:
  std::string db() const { return machine_.Root() + "/data/brisel.db"; }
  std::string snapshot() const { return machine_.Root() + "/data/app-snapshot.json"; }
  testing::RunResult app(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.end(), {"-db", db()});
    return run(std::move(args), input);
  }
  apprules::Rule game() const {
    return apprules::Rule{.Path = R"(C:\Games\game.exe)", .Exe = "game.exe", .Methods = {"network", "launch"}};
  }
};

TEST(ParseAppSpec, Cases) {
  struct Case {
    std::string name, spec, methods;
    Result<apprules::Rule> want;
  };
  const Case cases[] = {
      {"bare name, launch by default", "game.exe", "", apprules::Rule{.Exe = "game.exe", .Methods = {"launch"}}},
      {"quoted path, both methods", R"("C:\Games\Game.EXE")", " , launch ,network,",
       apprules::Rule{.Path = R"(C:\Games\Game.EXE)", .Exe = "game.exe", .Methods = {"launch", "network"}}},
      {"all quotes", "\"\"", "", Fail(Error("no application given"))},
      {"unknown method", "game.exe", "firewall", Fail(Error("unknown method \"firewall\": want network or launch"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseAppSpec(c.spec, c.methods);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().Message(), c.want.error().Message());
    }
  }
  EXPECT_EQ(methodList(apprules::Rule{.Exe = "a.exe", .Methods = {"launch", "network"}}), "no network, cannot launch");
  EXPECT_EQ(methodList(apprules::Rule{.Exe = "a.exe"}), "no network");
}

TEST_F(AppsCommandTest, ShowAppsGolden) {
  auto empty = app({"-show-apps"});
  ASSERT_EQ(empty.Code, 0) << empty.Err;
  EXPECT_EQ(empty.Out, "EXECUTABLE  NETWORK  LAUNCH  SET BY\nNothing is blocked.\n\nelevated: true\nsnapshot: none at " +
                           snapshot() +
                           "\nblocked launches fail without an explanation (brisel.exe was not found beside this "
                           "binary)\n");

  appblock::testing::PutIfeo("tool.exe", {{"Debugger", RegValue::Sz("vsjitdebugger.exe")}});
  config::Config c = config::Default();
  c.Apps.Enabled = true;
  c.Apps.Rules = {game(), apprules::Rule{.Exe = "chat.exe", .Methods = {"launch"}}};
  save(c);
  auto blocked = app({"-block-app", "notes.exe"});
  ASSERT_EQ(blocked.Code, 0) << blocked.Err;
  EXPECT_EQ(blocked.Out, "Blocking notes.exe (cannot launch) in " + settings_ + "\n");
  auto shown = app({"-show-apps"});
  ASSERT_EQ(shown.Code, 0) << shown.Err;
  const std::string table =
      "EXECUTABLE  NETWORK  LAUNCH   SET BY\n"
      "game.exe    blocked  blocked  Brisel\n"
      "tool.exe    -        blocked  something else\n"
      "chat.exe    -        blocked  Brisel\n"
      "notes.exe   -        blocked  Brisel\n"
      "\nelevated: true\n";
  ASSERT_EQ(shown.Out.substr(0, table.size()), table);
  EXPECT_NE(shown.Out.find("snapshot: " + snapshot() + " (1 network, 3 launch, applied "), std::string::npos)
      << shown.Out;
}

TEST_F(AppsCommandTest, RestoreAppsAsksTheServicePassword) {
  config::Config c = withPassword();
  c.Apps.Enabled = true;
  c.Apps.Rules = {game()};
  save(c);
  ASSERT_EQ(app({"-block-app", "chat.exe"}).Code, 0);
  ASSERT_EQ(appblock::testing::FirewallArgs("Brisel: ").size(), 2u);
  ASSERT_TRUE(appblock::testing::IfeoExists("chat.exe"));
  EXPECT_EQ(app({"-restore-apps"}, "\n").Code, 4);
  EXPECT_EQ(app({"-restore-apps", "-password", "wrong horse"}).Code, 3);
  EXPECT_EQ(appblock::testing::FirewallArgs("Brisel: ").size(), 2u) << "nothing removed without the password";
  auto restored = app({"-restore-apps", "-password", "correct horse"});
  ASSERT_EQ(restored.Code, 0) << restored.Err;
  EXPECT_EQ(restored.Out,
            "Removed 3 application block(s).\nThe settings file still lists them; edit it or use -unblock-app so a "
            "running service does not put them back.\n");
  EXPECT_TRUE(appblock::testing::FirewallArgs("Brisel: ").empty());
  EXPECT_TRUE(appblock::testing::IfeoValues("game.exe").empty());
  EXPECT_FALSE(appblock::testing::IfeoExists("chat.exe"));
  EXPECT_FALSE(FileExists(snapshot()));
  EXPECT_EQ(load().Apps.Rules.size(), 2u) << "the settings are untouched";
}

// Fault mended: a block made from an elevated console kept its record
// beside the per-user database, so the service lifting it (its record in
// the machine data folder) lost the Debugger value an administrator had.
TEST_F(AppsCommandTest, TheServiceLiftsAConsoleBlockWithTheEarlierDebugger) {
  appblock::testing::PutIfeo("chat.exe", {{"Debugger", RegValue::Sz("vsjitdebugger.exe")}});
  save(withPassword());
  auto blocked = run({"-block-app", "chat.exe"});  // a console run: no -db
  ASSERT_EQ(blocked.Code, 0) << blocked.Err;
  const std::string data = winsvc::MachineDataDir().value();
  EXPECT_TRUE(FileExists(data + "/app-snapshot.json"));
  auto lifted = run({"-restore-apps", "-password", "correct horse", "-db", data + "/brisel.db"});
  ASSERT_EQ(lifted.Code, 0) << lifted.Err;
  EXPECT_EQ(appblock::testing::IfeoValues("chat.exe"),
            (appblock::testing::Values{{"Debugger", RegValue::Sz("vsjitdebugger.exe")}}));
  EXPECT_FALSE(FileExists(data + "/app-snapshot.json"));
}

// Replacing a rule with one that drops a method or the path takes
// protection away, so it asks the password like any other weakening.
TEST_F(AppsCommandTest, WeakeningReplacementAsksThePassword) {
  config::Config c = withPassword();
  c.Apps.Enabled = true;
  c.Apps.Rules = {game()};
  save(c);
  auto refused = app({"-block-app", "GAME.exe"}, "\n");
  EXPECT_EQ(refused.Code, 4) << refused.Err;
  EXPECT_EQ(load().Apps.Rules, std::vector<apprules::Rule>{game()}) << "nothing saved";
  auto replaced = app({"-block-app", "GAME.exe", "-password", "correct horse"});
  ASSERT_EQ(replaced.Code, 0) << replaced.Err;
  EXPECT_EQ(load().Apps.Rules, (std::vector<apprules::Rule>{{.Exe = "game.exe", .Methods = {"launch"}}}))
      << "replaced in place";
  auto added = app({"-block-app", "other.exe"});
  EXPECT_EQ(added.Code, 0) << "adding a program needs no password: " << added.Err;
  auto bare = app({"-block-app", "other.exe", "-app-methods", "network"});
  EXPECT_EQ(bare.Code, 1);
  EXPECT_NE(bare.Err.find("a network block needs the executable's full path"), std::string::npos) << bare.Err;
}

TEST_F(AppsCommandTest, UnblockApp) {
  config::Config c = config::Default();
  c.Apps.Enabled = true;
  c.Apps.Rules = {game()};
  c.Protection.UnblockDelay = Hour * 24;
  save(c);
  auto missing = app({"-unblock-app", "Nope.EXE"});
  ASSERT_EQ(missing.Code, 0) << missing.Err;
  EXPECT_EQ(missing.Out, "nope.exe was not in the block list.\n");
  EXPECT_EQ(appblock::testing::FirewallArgs("Brisel: ").size(), 2u) << "the unchanged rules are applied";
  auto dropped = app({"-unblock-app", "game.exe"});
  ASSERT_EQ(dropped.Code, 0) << dropped.Err;
  EXPECT_TRUE(std::regex_match(dropped.Out, std::regex(testing::HeldNotice(testing::kADay)))) << dropped.Out;
  // Under the delay it waits as the pending change: the file and the
  // firewall keep the block until it lands.
  EXPECT_EQ(load().Apps.Rules.size(), 1u);
  EXPECT_EQ(appblock::testing::FirewallArgs("Brisel: ").size(), 2u);
  auto pending = config::LoadPending(config::PendingPath(settings_));
  ASSERT_TRUE(pending) << pending.error().Message();
  EXPECT_TRUE(pending->Settings.Apps.Rules.empty());
  // With no delay it goes at once.
  c.Protection.UnblockDelay = Duration();
  save(c);
  ASSERT_TRUE(config::RemovePending(config::PendingPath(settings_)));
  auto now = app({"-unblock-app", "game.exe"});
  ASSERT_EQ(now.Code, 0) << now.Err;
  EXPECT_TRUE(load().Apps.Rules.empty());
  EXPECT_TRUE(appblock::testing::FirewallArgs("Brisel: ").empty());
}

// Regression: with no service running, the window's elevated save of a
// change that waits applied its program blocks at once, so unblocking a
// program through the window skipped the unblock delay. It waits with the
// change: the firewall keeps the block until it lands.
TEST_F(AppsCommandTest, AHeldImportLeavesTheBlocksAsTheyAre) {
  config::Config c = withPassword();
  c.Apps.Enabled = true;
  c.Apps.Rules = {game()};
  c.Protection.UnblockDelay = Hour * 24;
  save(c);
  ASSERT_EQ(app({"-unblock-app", "nope.exe"}).Code, 0);
  ASSERT_EQ(appblock::testing::FirewallArgs("Brisel: ").size(), 2u) << "the block is applied";
  config::Config unblocked = c;
  unblocked.Apps.Rules.clear();
  const std::string req = handOff(config::ImportRequest{"correct horse", unblocked, ""}.Encode().value());
  auto r = app({"-import-settings", req});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_TRUE(std::regex_search(r.Out, std::regex("^" + testing::HeldNotice(testing::kADay) +
                                                  "\nIt takes protection away in these ways:\n  - ")))
      << r.Out;
  EXPECT_EQ(appblock::testing::FirewallArgs("Brisel: ").size(), 2u) << "the block stays until the change lands";
  EXPECT_EQ(load().Apps.Rules.size(), 1u);
  auto pending = config::LoadPending(config::PendingPath(settings_));
  ASSERT_TRUE(pending) << pending.error().Message();
  EXPECT_TRUE(pending->Settings.Apps.Rules.empty());
}

// Fault mended: with no service running, -block-app and the window's
// elevated save applied the apps rules alone. They now apply the set the
// engine applies: the remote-access tools, a plan's programs and a daily
// limit's used-up program too; and a pause lifts all but the remote-access
// tools, as it does in the engine.
TEST_F(AppsCommandTest, WithNoServiceTheEnginesWholeSetIsApplied) {
  config::Config c = config::Default();
  c.Apps.Enabled = true;
  c.RemoteAccess.Block = true;
  config::Plan evening;
  evening.ID = "evening";
  evening.Name = "Evening";
  evening.On = true;
  evening.Apps = {"planned.exe"};
  evening.When = "always";
  c.Plans = {evening};
  c.Limits.Enabled = true;
  config::TimeLimit limited;
  limited.Exe = "limited.exe";
  limited.Weekdays = limited.Weekend = 1;
  c.Limits.Rules = {limited};
  save(c);
  limits::Ledger today;
  today.Roll(Time::Now());
  today.Used["limited.exe"] = 5 * 60 * 1000;
  ASSERT_TRUE(limits::Write(DirName(settings_), today));
  const std::string remote = remoteaccess::Tools()[0].Exes[0];

  auto blocked = app({"-block-app", "notes.exe"});
  ASSERT_EQ(blocked.Code, 0) << blocked.Err;
  for (const std::string& exe : {std::string("notes.exe"), remote, std::string("planned.exe"), std::string("limited.exe")}) {
    EXPECT_TRUE(appblock::testing::IfeoExists(exe)) << exe << " is blocked, as the engine would";
  }
  const appblock::Wanted engine = appblock::WantedAt(load(), Time::Now(), {"limited.exe"});
  for (const auto* rules : {&engine.Owned, &engine.Built}) {
    for (const apprules::Rule& r : *rules) EXPECT_TRUE(appblock::testing::IfeoExists(r.Exe)) << r.Exe;
  }

  // The window's save, run elevated with no service: a pause.
  config::Config paused = load();
  paused.Filtering.PauseUntil = Time::Now() + Hour;
  config::ImportRequest req{"", paused, ""};
  auto imported = run({"-config", settings_, "-db", db(), "-import-settings", handOff(req.Encode().value())});
  ASSERT_EQ(imported.Code, 0) << imported.Err << imported.Out;
  EXPECT_TRUE(appblock::testing::IfeoExists(remote)) << "remote-access tools stay blocked through a pause";
  for (const char* exe : {"notes.exe", "planned.exe", "limited.exe"}) {
    EXPECT_FALSE(appblock::testing::IfeoExists(exe)) << exe << " is lifted for the pause";
  }
}

}  // namespace
}  // namespace brisel::svc
