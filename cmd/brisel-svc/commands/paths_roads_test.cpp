// Blocks that nest, entries made during a block, rules that fail beside
// others and a blocked folder moved away, as a person meets them: the built
// brisel-svc on a simulated machine with real folders to block.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cmd/brisel-svc/cmd_test_util.h"
#include "cmd/brisel-svc/commands/paths_test_util.h"
#include "internal/pathblock/deny.h"
#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/token.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testing::Entry;
using testing::MakeEntries;
using testing::ModeOf;

class PathBlockRoads : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    if (!platform::IsElevated()) GTEST_SKIP() << "a block is placed by an elevated process";
  }
  static constexpr const char* kGames = R"(C:\Games)";
  void lift(const std::string& path) {
    auto r = run({"-unblock-path", path, "-password", "correct horse"});
    ASSERT_EQ(r.Code, 0) << r.Err;
  }
};

// Fault mended: a folder blocked inside a blocked folder lost its modes
// whichever block was lifted first (a set-group folder came back 711, a
// set-user program 600, another account's file 000, its owner locked out),
// and an elevated prompt could not place the inner block once the outer one
// stood ("Access is denied"). Blocks nest: each lift gives back exactly what
// was there before that block, in either order of placing and of lifting.
TEST_F(PathBlockRoads, EachLiftGivesBackWhatWasThereBeforeItsBlock) {
  const std::string games = *platform::ToNativePath(kGames);
  const std::string inner = R"(C:\Games\Sub)";
  const std::vector<Entry>& entries = testing::kNested;
  MakeEntries(games, entries);
  const std::string before = testsupport::DescribeTree(games);
  struct Case {
    std::string name, first, second, liftedFirst;
  };
  const Case cases[] = {
      {"inner placed first, inner lifted first", inner, kGames, inner},
      {"inner placed first, outer lifted first", inner, kGames, kGames},
      {"outer placed first, inner lifted first", kGames, inner, inner},
      {"outer placed first, outer lifted first", kGames, inner, kGames},
  };
  save(withPassword());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& p : {c.first, c.second}) {
      auto blocked = run({"-block-path", p});
      ASSERT_EQ(blocked.Code, 0) << p << ": " << blocked.Err;
    }
    for (const Entry& e : entries) EXPECT_EQ(ModeOf(games + "/" + e.name) & 0777, 0u) << e.name;
    lift(c.liftedFirst);
    // What the block still standing shuts stays shut to every standard
    // user, its owner too; the rest is back.
    for (const Entry& e : entries) {
      const bool underInner = e.name.starts_with("Sub");
      const mode_t got = ModeOf(games + "/" + e.name);
      if (c.liftedFirst == inner || underInner) {
        EXPECT_EQ(got & (e.uid == 0 ? 0077 : 0777), 0u) << e.name;
      } else {
        EXPECT_EQ(got, e.mode) << e.name;
      }
    }
    lift(c.liftedFirst == inner ? kGames : inner);
    EXPECT_EQ(testsupport::DescribeTree(games), before);
  }
}

// Fault mended: an entry an administrator made private (umask 077) while
// its folder was blocked came out of the lift at 755 or 644, readable by
// everyone. What is made during a block gets back the mode it was made with.
TEST_F(PathBlockRoads, WhatIsMadePrivateDuringABlockKeepsItsMode) {
  const std::string games = *platform::ToNativePath(kGames);
  MakeEntries(games, {{"", true, 0755, 0}, {"old.txt", false, 0644, 0}});
  save(withPassword());
  auto blocked = run({"-block-path", kGames});
  ASSERT_EQ(blocked.Code, 0) << blocked.Err;
  struct Made {
    std::string name;
    bool dir;
    mode_t want;
  };
  const Made made[] = {{"private", true, 0700}, {"private/secret", false, 0600}, {"key.pem", false, 0600},
                       {"run.sh", false, 0700}, {"shared.txt", false, 0644}};
  for (const Made& m : made) {
    const std::string p = games + "/" + m.name;
    const mode_t old = umask(m.want == 0644 ? 022 : 077);
    const mode_t asked = m.dir || (m.want & 0100) ? 0777 : 0666;
    const int rc = m.dir ? mkdir(p.c_str(), asked) : close(open(p.c_str(), O_CREAT | O_WRONLY, asked));
    umask(old);
    ASSERT_EQ(rc, 0) << p;
  }
  lift(kGames);
  EXPECT_EQ(ModeOf(games), 0755u);
  EXPECT_EQ(ModeOf(games + "/old.txt"), 0644u);
  for (const Made& m : made) EXPECT_EQ(ModeOf(games + "/" + m.name), m.want) << m.name;
}

// Fault mended: one -block-path that failed (its rule saved, as every
// block's is) made every later one fail with that path's error, and a rule
// whose folder was deleted did the same. Each rule acts on its own: the
// block asked for is placed and lifted, the other rule's failure is said
// for it alone, and asking for the failing path again fails for it.
TEST_F(PathBlockRoads, EachRuleActsOnItsOwn) {
  struct Case {
    std::string name, path, said;
    bool scripted;  // the machine refuses its list; else the folder is deleted once blocked
  };
  const Case cases[] = {
      {"a folder deleted once blocked", R"(C:\Gone)", "it does not exist", false},
      {"a folder whose list the machine refuses", R"(C:\Locked)", "Access is denied", true},
  };
  ASSERT_TRUE(MakeDirs(*platform::ToNativePath(kGames)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save(withPassword());
    const std::string native = *platform::ToNativePath(c.path);
    ASSERT_TRUE(MakeDirs(native));
    if (c.scripted) {
      ASSERT_TRUE(platform::script::FailWith("SetDaclByHandle", 5, native, -1));
    }
    auto broken = run({"-block-path", c.path});
    EXPECT_EQ(broken.Code, c.scripted ? 1 : 0) << broken.Err;
    if (!c.scripted) {
      std::filesystem::remove_all(native);
    }
    ASSERT_EQ(load().Paths.Rules.size(), 1u);

    auto games = run({"-block-path", kGames});
    EXPECT_EQ(games.Code, 0) << games.Err;
    EXPECT_NE(games.Err.find(c.said), std::string::npos) << games.Err;
    EXPECT_TRUE(pathblock::DeniedTo(kGames, "users").value_or(false));
    auto again = run({"-block-path", c.path});
    EXPECT_EQ(again.Code, 1) << again.Err;
    EXPECT_NE(again.Err.find(c.said), std::string::npos) << again.Err;
    auto unblocked = run({"-unblock-path", kGames, "-password", "correct horse"});
    EXPECT_EQ(unblocked.Code, 0) << unblocked.Err;
    EXPECT_FALSE(pathblock::DeniedTo(kGames, "users").value_or(true));
    ASSERT_TRUE(platform::script::ClearFailures());
    auto cleared = run({"-unblock-path", c.path, "-password", "correct horse"});
    EXPECT_EQ(cleared.Code, 0) << cleared.Err;
  }
}

// Fault mended: a blocked folder renamed away, unblocked ("no longer
// exists; nothing to restore") and renamed back stayed 000 while
// -show-paths said nothing was blocked. A record is never dropped while
// the object it shut lives on: the moved folder's record stays until the
// folder comes back, and the next apply gives every mode back.
TEST_F(PathBlockRoads, ABlockedFolderMovedAwayKeepsItsRecordUntilItComesBack) {
  const std::string games = *platform::ToNativePath(kGames);
  const std::string moved = games + "-moved";
  MakeEntries(games, {{"", true, 0750, 0}, {"a.txt", false, 0600, 0}, {"sub", true, 0700, 1234}});
  const std::string before = testsupport::DescribeTree(games);
  save(withPassword());
  ASSERT_EQ(run({"-block-path", kGames}).Code, 0);
  ASSERT_EQ(rename(games.c_str(), moved.c_str()), 0);
  lift(kGames);
  auto away = run({"-show-paths"});
  EXPECT_NE(away.Out.find("C:\\Games  users      path is gone\n"), std::string::npos) << away.Out;
  ASSERT_EQ(rename(moved.c_str(), games.c_str()), 0);
  auto back = run({"-show-paths"});
  EXPECT_NE(back.Out.find("C:\\Games  users      yes\n"), std::string::npos) << back.Out;
  auto restored = run({"-restore-paths", "-password", "correct horse"});
  ASSERT_EQ(restored.Code, 0) << restored.Err;
  EXPECT_NE(restored.Out.find("Restored 1 path(s)."), std::string::npos) << restored.Out;
  EXPECT_EQ(testsupport::DescribeTree(games), before);
}

}  // namespace
}  // namespace brisel::svc
