#include "internal/appblock/manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "internal/appblock/testing.h"
#include "internal/base/file.h"
#include "internal/platform/registry.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/children.h"

namespace brisel::appblock {
namespace {

using platform::RegValue;

apprules::Rule game() {
  return apprules::Rule{.Path = R"(C:\Games\game.exe)", .Exe = "game.exe", .Methods = {"network"}};
}
apprules::Rule chat() { return apprules::Rule{.Exe = "chat.exe", .Label = "Chat", .Methods = {"launch"}}; }

class ManagerTest : public ::testing::Test {
 protected:
  std::string path() const { return m_.Root() + "/data/app-snapshot.json"; }
  Manager manager() const { return Manager("", path()); }
  // The machine's program blocks and the snapshot without its time.
  struct State {
    std::vector<std::vector<std::string>> firewall;
    std::vector<LaunchBlock> launch;
    Snapshot snap;
    bool operator==(const State&) const = default;
  };
  State state() const {
    State s{testing::FirewallArgs("Brisel: "), ListLaunchBlocks().value(), manager().LoadSnapshot().value_or(Snapshot{})};
    s.snap.AppliedAt = Time{};
    return s;
  }
  Context ctx_ = Context::Background();
  platform::ScopedMachine m_;
};

TEST_F(ManagerTest, ApplyPlacesBlocksAndIsIdempotent) {
  ASSERT_TRUE(manager().Apply(ctx_, {game(), chat()}, false));
  State first = state();
  EXPECT_EQ(first.firewall.size(), 2u);
  EXPECT_EQ(first.launch, (std::vector<LaunchBlock>{{"chat.exe", std::string(kNoLaunchCommand), true}}));
  EXPECT_EQ(first.snap.Network, std::vector<std::string>{"game.exe"});
  EXPECT_EQ(first.snap.Launch, std::vector<std::string>{"chat.exe"});
  EXPECT_EQ(first.snap.Prior, (std::vector<LaunchPrior>{{"chat.exe", true}}));
  ASSERT_TRUE(manager().Apply(ctx_, {game(), chat()}, false));
  EXPECT_EQ(state(), first);
  auto text = ReadFile(path()).value();
  EXPECT_NE(text.back(), '\n');
}

TEST_F(ManagerTest, StaleBlocksGoByTheirMarksWithoutASnapshot) {
  testing::PutIfeo("other.exe", {{"Debugger", RegValue::Sz("x.exe")}});
  ASSERT_TRUE(manager().Apply(ctx_, {game(), chat()}, false));
  ASSERT_TRUE(std::filesystem::remove(path()));
  ASSERT_TRUE(manager().Apply(ctx_, {}, false));
  State s = state();
  EXPECT_TRUE(s.firewall.empty());
  EXPECT_EQ(s.launch, (std::vector<LaunchBlock>{{"other.exe", "x.exe", false}})) << "someone else's entry stays";
  EXPECT_FALSE(testing::IfeoExists("chat.exe"));
  EXPECT_EQ(s.snap, Snapshot{}) << "a settled snapshot with only applied_at";
}

TEST_F(ManagerTest, RefusedOwnedRuleChangesNothing) {
  ASSERT_TRUE(manager().Apply(ctx_, {chat()}, false));
  State before = state();
  auto st = manager().Apply(ctx_, {game(), apprules::Rule{.Exe = R"(C:\Windows\explorer.exe)", .Methods = {"launch"}}},
                            false);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), apprules::KindCritical));
  EXPECT_EQ(state(), before);
}

// An engine-built rule that may not be blocked is skipped and reported;
// every other block still follows the rules.
TEST_F(ManagerTest, RefusedBuiltRuleIsSkipped) {
  std::vector<Skipped> skipped;
  const apprules::Rule bad{.Exe = "cmd.exe", .Label = "cmd.exe (blocking plan)", .Methods = {"launch"}};
  ASSERT_TRUE(manager().Apply(ctx_, {game()}, false, {bad, chat()}, &skipped));
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].rule, bad);
  EXPECT_TRUE(Is(skipped[0].why, apprules::KindNeedsConfirmation));
  State s = state();
  EXPECT_EQ(s.snap.Network, std::vector<std::string>{"game.exe"});
  EXPECT_EQ(s.snap.Launch, std::vector<std::string>{"chat.exe"});
  EXPECT_FALSE(testing::IfeoExists("cmd.exe"));
}

// Another tool's debugger survives a block and the block's removal, both
// by a later Apply and by RestoreAll.
TEST_F(ManagerTest, PriorDebuggerSurvives) {
  const testing::Values before{{"Debugger", RegValue::Sz("vsjitdebugger.exe")}, {"MitigationOptions", RegValue::Qword(7)}};
  testing::PutIfeo("chat.exe", before);
  ASSERT_TRUE(manager().Apply(ctx_, {chat()}, false));
  ASSERT_TRUE(manager().Apply(ctx_, {chat()}, false));
  EXPECT_EQ(testing::IfeoValues("chat.exe")["Debugger"], RegValue::Sz(std::string(kNoLaunchCommand)));
  ASSERT_TRUE(manager().Apply(ctx_, {}, false));
  EXPECT_EQ(testing::IfeoValues("chat.exe"), before);

  ASSERT_TRUE(manager().Apply(ctx_, {chat(), game()}, false));
  int removed = 0;
  ASSERT_TRUE(manager().RestoreAll(ctx_, &removed));
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(testing::IfeoValues("chat.exe"), before);
  EXPECT_TRUE(testing::FirewallArgs("Brisel: ").empty());
  EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(ManagerTest, RestoreAll) {
  int removed = -1;
  ASSERT_TRUE(manager().RestoreAll(ctx_, &removed));
  EXPECT_EQ(removed, 0) << "nothing recorded, nothing found";

  apprules::Rule both = game();
  both.Methods = {"network", "launch"};
  ASSERT_TRUE(manager().Apply(ctx_, {both}, false));
  ASSERT_TRUE(manager().RestoreAll(ctx_, &removed));
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(state(), State{});
}

TEST_F(ManagerTest, BrokenSnapshot) {
  ASSERT_TRUE(manager().Apply(ctx_, {chat()}, false));
  ASSERT_TRUE(WriteFileAtomic(path(), "{not json"));
  int removed = -1;
  auto st = manager().RestoreAll(ctx_, &removed);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("parsing the app-block snapshot"), std::string::npos);
  EXPECT_EQ(removed, 0);
  EXPECT_TRUE(testing::IfeoExists("chat.exe"));
  ASSERT_TRUE(manager().Apply(ctx_, {chat()}, false)) << "Apply overwrites it";
  EXPECT_EQ(manager().LoadSnapshot().value().Launch, std::vector<std::string>{"chat.exe"});
  EXPECT_TRUE(Is(Manager("", "").LoadSnapshot().error(), ErrNoSnapshot));
}

TEST(DefaultSnapshotPath, BesideTheFile) {
  EXPECT_EQ(DefaultSnapshotPath("/x/y/brisel.db"), "/x/y/app-snapshot.json");
}

// A browser command and the engine placing launch blocks at once: each
// reads the record, adds its programs and writes it back, and none may
// write over another's programs (a block left out of the record is never
// lifted, and its earlier entry never put back).
TEST_F(ManagerTest, LaunchBlocksFromSeveralProcessesAreAllRecorded) {
  constexpr int kChildren = 4;
  constexpr int kEach = 6;
  auto exe = [](int c, int i) { return "p" + std::to_string(c) + "-" + std::to_string(i) + ".exe"; };
  EXPECT_TRUE(testsupport::InChildren(kChildren, [&](int c) {
    for (int i = 0; i < kEach; i++) {
      if (!manager().BlockLaunches({exe(c, i)})) return false;
    }
    return true;
  }));
  std::vector<std::string> want;
  for (int c = 0; c < kChildren; c++) {
    for (int i = 0; i < kEach; i++) want.push_back(exe(c, i));
  }
  std::ranges::sort(want);
  Snapshot s = state().snap;
  std::ranges::sort(s.Launch);
  EXPECT_EQ(s.Launch, want);
  EXPECT_EQ(s.Prior.size(), want.size()) << "each program's earlier entry recorded";
}

}  // namespace
}  // namespace brisel::appblock
