#include "internal/appblock/blocks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/apprules/apprules.h"
#include "internal/appblock/testing.h"
#include "internal/base/file.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/winerror.h"

namespace brisel::appblock {
namespace {

using platform::RegValue;
using testing::FirewallArgs;
using testing::IfeoValues;

const Context& ctx() {
  static const Context c = Context::Background();
  return c;
}

// Replaces the machine's netsh with a script that records each run's
// arguments, one per line, and a line "--" after each run.
std::string RecordingNetsh(const platform::ScopedMachine& m) {
  std::string dir = m.Root() + "/Windows/System32";
  EXPECT_TRUE(MakeDirs(dir));
  std::string log = m.Root() + "/netsh.log";
  std::ofstream(dir + "/netsh.exe") << "#!/bin/sh\nprintf '%s\\n' \"$@\" -- >> '" << log << "'\necho Ok.\n";
  chmod((dir + "/netsh.exe").c_str(), 0755);
  return log;
}

std::vector<std::vector<std::string>> Runs(const std::string& log) {
  std::vector<std::vector<std::string>> runs(1);
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line == "--") {
      runs.emplace_back();
    } else {
      runs.back().push_back(line);
    }
  }
  runs.pop_back();
  return runs;
}

TEST(BlockNetwork, ExactArgumentVectors) {
  platform::ScopedMachine m;
  std::string log = RecordingNetsh(m);
  ASSERT_TRUE(BlockNetwork(ctx(), "game.exe", R"(C:\Program Files\Game\game.exe)"));
  using V = std::vector<std::string>;
  const std::vector<V> want = {
      {"advfirewall", "firewall", "delete", "rule", "name=Brisel: game.exe (out)"},
      {"advfirewall", "firewall", "add", "rule", "name=Brisel: game.exe (out)", "dir=out", "action=block",
       R"(program=C:\Program Files\Game\game.exe)", "enable=yes", "profile=any"},
      {"advfirewall", "firewall", "delete", "rule", "name=Brisel: game.exe (in)"},
      {"advfirewall", "firewall", "add", "rule", "name=Brisel: game.exe (in)", "dir=in", "action=block",
       R"(program=C:\Program Files\Game\game.exe)", "enable=yes", "profile=any"},
  };
  EXPECT_EQ(Runs(log), want);
}

TEST(BlockNetwork, ReplacesAndRemovesOnTheSimulatedFirewall) {
  platform::ScopedMachine m;
  ASSERT_TRUE(BlockNetwork(ctx(), "game.exe", R"(C:\Games\game.exe)"));
  ASSERT_TRUE(BlockNetwork(ctx(), "game.exe", R"(D:\Other\game.exe)"));
  using V = std::vector<std::string>;
  EXPECT_EQ(FirewallArgs("Brisel: "),
            (std::vector<V>{{"name=Brisel: game.exe (out)", "dir=out", "action=block", R"(program=D:\Other\game.exe)",
                             "enable=yes", "profile=any"},
                            {"name=Brisel: game.exe (in)", "dir=in", "action=block", R"(program=D:\Other\game.exe)",
                             "enable=yes", "profile=any"}}));
  EXPECT_EQ(ListRules(ctx()).value(), std::vector<std::string>{"game.exe"});
  ASSERT_TRUE(UnblockNetwork(ctx(), "game.exe"));
  EXPECT_TRUE(FirewallArgs("Brisel: ").empty());
  EXPECT_TRUE(UnblockNetwork(ctx(), "game.exe")) << "a program without rules";
}

// A path from the settings must never bend a netsh argument.
TEST(BlockNetwork, RefusesQuotesAndControlCharacters) {
  platform::ScopedMachine m;
  std::string log = RecordingNetsh(m);
  for (const char* path : {"C:\\Games\\game.exe\" dir=in action=allow", "C:\\Games\\game.exe\r\nx", "C:\\a\tb.exe"}) {
    SCOPED_TRACE(path);
    auto st = BlockNetwork(ctx(), "game.exe", path);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Message().find("holds a double quote or a control character"), std::string::npos);
    apprules::Rule r{.Path = path, .Exe = "game.exe", .Methods = {"network"}};
    EXPECT_FALSE(apprules::Check(r, false));
  }
  EXPECT_TRUE(Runs(log).empty()) << "netsh never ran";
}

TEST(ListRules, Parsing) {
  struct Case {
    std::string name, listing;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"out rule", "Rule Name:      Brisel: game.exe (out)\r\n", {"game.exe"}},
      {"egress rules are not program blocks", "Rule Name: Brisel DNS egress: port 53 udp\r\n", {}},
      {"once, in order", "Brisel: b.exe (out)\nBrisel: a.exe (out)\nBrisel: b.exe (in)\n", {"b.exe", "a.exe"}},
      {"no direction", "Brisel: chat.exe\n", {"chat.exe"}},
      {"cut at the last ( only", "Brisel: my (old) app.exe (out)\n", {"my (old) app.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseRuleListing(c.listing), c.want);
  }
}

TEST(BlockLaunch, WritesMarkedEntry) {
  platform::ScopedMachine m;
  ASSERT_TRUE(BlockLaunch(R"(C:\Games\Game.EXE)", ""));
  EXPECT_EQ(IfeoValues("game.exe"),
            (testing::Values{{"BriselBlocked", RegValue::Dword(1)},
                             {"Debugger", RegValue::Sz("\"brisel-blocked-this-program\"")}}));
  ASSERT_TRUE(BlockLaunch("cmd.exe", R"("C:\Brisel\brisel.exe" -blocked-launch)"));
  EXPECT_EQ(IfeoValues("cmd.exe")["Debugger"], RegValue::Sz(R"("C:\Brisel\brisel.exe" -blocked-launch)"));
  auto list = ListLaunchBlocks().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (LaunchBlock{"game.exe", "\"brisel-blocked-this-program\"", true}));
  for (const char* exe : {"explorer.exe", "brisel.exe"}) {
    SCOPED_TRACE(exe);
    auto st = BlockLaunch(exe, "");
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), apprules::KindCritical));
    EXPECT_TRUE(IfeoValues(exe).empty());
  }
}

TEST(UnblockLaunch, LeavesOthersEntriesAlone) {
  platform::ScopedMachine m;
  testing::PutIfeo("tool.exe", {{"Debugger", RegValue::Sz("vsjitdebugger.exe")}});
  testing::PutIfeo("zero.exe", {{"Debugger", RegValue::Sz("x.exe")}, {"BriselBlocked", RegValue::Dword(0)}});
  testing::PutIfeo("blank.exe", {{"Debugger", RegValue::Sz("  ")}});
  for (const char* exe : {"tool.exe", "zero.exe"}) {
    SCOPED_TRACE(exe);
    testing::Values before = IfeoValues(exe);
    auto st = UnblockLaunch(exe);
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), ErrNotOurs));
    EXPECT_EQ(IfeoValues(exe), before);
  }
  EXPECT_TRUE(UnblockLaunch("absent.exe"));
  auto list = ListLaunchBlocks().value();
  EXPECT_EQ(list, (std::vector<LaunchBlock>{{"tool.exe", "vsjitdebugger.exe", false}, {"zero.exe", "x.exe", false}}));
}

// Another tool's debugger and values survive a block and its removal; the
// key Brisel made goes, the key that was there stays.
TEST(UnblockLaunch, PutsThePriorEntryBack) {
  platform::ScopedMachine m;
  testing::PutIfeo("app.exe", {{"Debugger", RegValue::ExpandSz("%ProgramFiles%\\dbg.exe")},
                               {"MitigationOptions", RegValue::Binary("\x01\x02")}});
  const testing::Values before = IfeoValues("app.exe");
  auto entry = ReadLaunchEntry("app.exe").value();
  EXPECT_FALSE(entry.Ours);
  EXPECT_EQ(entry.Prior, (LaunchPrior{"app.exe", false, "%ProgramFiles%\\dbg.exe", true}));
  ASSERT_TRUE(BlockLaunch("app.exe", ""));
  EXPECT_EQ(IfeoValues("app.exe")["Debugger"], RegValue::Sz(std::string(kNoLaunchCommand)));
  ASSERT_TRUE(UnblockLaunch("app.exe", &entry.Prior));
  EXPECT_EQ(IfeoValues("app.exe"), before);

  auto fresh = ReadLaunchEntry("new.exe").value();
  EXPECT_TRUE(fresh.Prior.Created);
  ASSERT_TRUE(BlockLaunch("new.exe", ""));
  ASSERT_TRUE(UnblockLaunch("new.exe", &fresh.Prior));
  EXPECT_FALSE(testing::IfeoExists("new.exe"));

  // Without a record only Brisel's two values go; a key left empty goes too.
  testing::PutIfeo("kept.exe", {{"GlobalFlag", RegValue::Dword(2)}});
  ASSERT_TRUE(BlockLaunch("kept.exe", ""));
  ASSERT_TRUE(UnblockLaunch("kept.exe"));
  EXPECT_EQ(IfeoValues("kept.exe"), (testing::Values{{"GlobalFlag", RegValue::Dword(2)}}));
}

// A failed debugger write leaves no marker behind (so nothing unmarked and
// nothing wrongly marked stays), and another tool's debugger untouched.
TEST(BlockLaunch, FailedDebuggerWriteUndoesTheMarker) {
  platform::ScopedMachine m;
  testing::PutIfeo("tool.exe", {{"Debugger", RegValue::Sz("vsjitdebugger.exe")}});
  const std::string key = "HKEY_LOCAL_MACHINE\\" + std::string(kIfeoKey);
  for (const char* exe : {"tool.exe", "game.exe"}) {
    SCOPED_TRACE(exe);
    testing::Values before = IfeoValues(exe);
    ASSERT_TRUE(platform::script::FailWith("RegSetValue", platform::kErrorAccessDenied,
                                           key + "\\" + exe + "\\Debugger"));
    auto st = BlockLaunch(exe, "");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Message().find("setting the debugger for"), std::string::npos);
    EXPECT_EQ(IfeoValues(exe), before);
  }
  EXPECT_FALSE(testing::IfeoExists("game.exe"));
  ASSERT_TRUE(platform::script::FailWith("RegSetValue", platform::kErrorAccessDenied,
                                         key + "\\game.exe\\BriselBlocked"));
  ASSERT_FALSE(BlockLaunch("game.exe", ""));
  EXPECT_FALSE(testing::IfeoExists("game.exe")) << "no debugger was written without its marker";
}

}  // namespace
}  // namespace brisel::appblock
