// The seam between the flag table and dispatch: each command is one row of
// the table, and dispatch reads everything it needs from that row.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "cmd/brisel-svc/dispatch.h"
#include "cmd/brisel-svc/flagrows.h"
#include "cmd/brisel-svc/flags.h"
#include "internal/base/file_lock.h"
#include "internal/platform/sim_testing.h"

namespace brisel::svc {
namespace {

std::vector<std::string> namesOf(const std::vector<const FlagDef*>& rows) {
  std::vector<std::string> names;
  for (const FlagDef* f : rows) names.push_back("-" + f->name);
  return names;
}

TEST(CommandRows, EveryCommandRowIsWhole) {
  std::map<CommandPhase, std::set<int>> ranks;
  size_t commands = 0;
  for (const FlagDef& f : Flags()) {
    if (!f.command) continue;
    SCOPED_TRACE(f.name);
    commands++;
    EXPECT_TRUE(f.command->run) << "a command row without a runner";
    EXPECT_GT(f.command->rank, 0);
    EXPECT_TRUE(ranks[f.command->phase].insert(f.command->rank).second) << "two commands of a phase share a rank";
    EXPECT_FALSE(f.settings) << "a settings flag overrides a key; it never runs a command";
    // Given is read from the value: a number would make 0 mean "not given".
    EXPECT_TRUE(f.Kind() == FlagKind::Text || f.Kind() == FlagKind::Bool || f.Kind() == FlagKind::Duration);
    EXPECT_EQ(f.Kind() == FlagKind::Duration, !f.command->example.empty())
        << "a command that takes a duration refuses one that is not positive, showing an example";
    if (f.command->phase == CommandPhase::kListing) {
      EXPECT_EQ(f.Kind(), FlagKind::Bool);
      EXPECT_FALSE(f.command->editsSettings) << "a listing reads nothing and edits nothing";
    }
  }
  EXPECT_EQ(commands, Commands(CommandPhase::kDispatch).size() + Commands(CommandPhase::kListing).size());
  // Defaults never choose a command: with no command flag the engine runs.
  EXPECT_EQ(chooseCommand(DefaultOptions()), nullptr);
  EXPECT_EQ(chooseCommand(DefaultOptions(), CommandPhase::kListing), nullptr);
}

// The listings run before anything else, and of two the earlier wins.
TEST(CommandRows, Listings) {
  EXPECT_EQ(namesOf(Commands(CommandPhase::kListing)),
            (std::vector<std::string>{"-commands", "-list", "-list-groups"}));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {"list-groups given first", {"-list-groups", "-list"}, "-list"},
      {"commands over list", {"-list", "-commands"}, "-commands"},
      {"a dispatched command is not a listing", {"-status"}, ""},
      {"a listing beside a command", {"-status", "-list-groups"}, "-list-groups"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseOutcome p = Parse(c.args);
    ASSERT_EQ(p.kind, ParseOutcome::kOk);
    const FlagDef* got = chooseCommand(p.opts, CommandPhase::kListing);
    EXPECT_EQ(got ? "-" + got->name : "", c.want);
  }
}

// A command that edits the settings file runs holding the settings lock,
// so that two commands run at once never lose each other's edits; one that
// only reads does not hold it.
TEST(CommandRows, EditingRowsRunUnderTheSettingsLock) {
  platform::ScopedMachine m;
  RunOpts o = DefaultOptions();
  o.configPath = m.Root() + "/settings.json";
  auto lockHeld = [&](bool* held) {
    return [&o, held](const RunOpts&) {
      // The runner's own thread would be handed a nested hold; another asks.
      std::thread([&] {
        auto lock = FileLock::For(o.configPath, Duration(0));
        *held = !lock && Is(lock.error(), ErrLockHeld);
      }).join();
      return Ok();
    };
  };
  bool held = false;
  FlagDef edit = flagrows::editing(10, "edit-something", &RunOpts::status, "usage", lockHeld(&held));
  ASSERT_TRUE(runCommand(edit, Context::Background(), o));
  EXPECT_TRUE(held);
  FlagDef read = flagrows::command(10, "read-something", &RunOpts::status, "usage", lockHeld(&held));
  ASSERT_TRUE(runCommand(read, Context::Background(), o));
  EXPECT_FALSE(held);
}

}  // namespace
}  // namespace brisel::svc
