// Folder and file blocks met on roads the other block tests do not take, as
// a person, an administrator and a second account meet them through the
// built brisel-svc: a lift cut short and then placed again, a nested lift
// cut short, a cut short block settled by an apply that is cut short too,
// a block of a single file, links and odd names inside a blocked folder,
// blocks three levels deep, entries made or made private during a block, a
// blocked object replaced by another of its name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "cmd/brisel-svc/cmd_test_util.h"
#include "cmd/brisel-svc/commands/paths_test_util.h"
#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/token.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testing::Entry;
using testing::kNested;
using testing::MakeEntries;
using testing::ModeOf;

class BlockAttacks : public testing::CommandTest {
 protected:
  static constexpr const char* kGames = R"(C:\Games)";
  static constexpr const char* kSub = R"(C:\Games\Sub)";
  void SetUp() override {
    CommandTest::SetUp();
    if (!platform::IsElevated()) GTEST_SKIP() << "a block is placed by an elevated process";
    games_ = *platform::ToNativePath(kGames);
    save(withPassword());
  }
  testing::RunResult block(const std::string& p) { return run({"-block-path", p}); }
  testing::RunResult lift(const std::string& p) { return run({"-unblock-path", p, "-password", "correct horse"}); }
  std::string show() { return run({"-show-paths"}).Out; }

  std::string games_;
};

// Fault mended: the first block of a folder, its unblock cut short (before
// its list went back, or after) and then the same path blocked again:
// -block-path said nothing was wrong and dropped the mark of the lift, while
// every entry stayed open and -show-paths said the block was "removed
// outside Brisel". The list a lift puts back carries the system's own marks,
// so it never reads as the one recorded. A lift cut short that is wanted
// again is placed again, whole.
TEST_F(BlockAttacks, ALiftCutShortThenPlacedAgainIsInForce) {
  struct Case {
    std::string name, op, at;
  };
  const Case cases[] = {
      {"cut before its list went back", "SetDaclByHandle", ""},
      {"cut once the folder's list is back, no mode is", "MirrorMode", ""},
      {"cut with part of it given back", "MirrorMode", "/Sub/b"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fmt::format(R"(C:\Cut{})", n++);
    const std::string native = *platform::ToNativePath(path);
    MakeEntries(native, kNested);
    const std::string before = testsupport::DescribeTree(native);
    ASSERT_EQ(block(path).Code, 0);
    ASSERT_TRUE(platform::script::CrashAt(c.op, native + c.at));
    (void)lift(path);
    ASSERT_TRUE(platform::script::ClearFailures());
    auto again = block(path);
    ASSERT_EQ(again.Code, 0) << again.Err;
    EXPECT_NE(show().find(path + "  users      yes\n"), std::string::npos) << show();
    for (const Entry& e : kNested) EXPECT_EQ(ModeOf(native + "/" + e.name) & 0777, 0u) << e.name;
    auto lifted = lift(path);
    ASSERT_EQ(lifted.Code, 0) << lifted.Err;
    EXPECT_EQ(testsupport::DescribeTree(native), before);
  }
}

TEST_F(BlockAttacks, ANestedLiftCutShort) {
  MakeEntries(games_, kNested);
  const std::string before = testsupport::DescribeTree(games_);
  struct Case {
    std::string name, first, second, liftedFirst, op, at;
  };
  const Case cases[] = {
      {"outer lifted first, cut at its list", kSub, kGames, kGames, "SetDaclByHandle", ""},
      {"outer lifted first, cut at a mode", kSub, kGames, kGames, "MirrorMode", "/top.txt"},
      {"outer lifted first, cut at a mode, outer first", kGames, kSub, kGames, "MirrorMode", "/top.txt"},
      {"inner lifted first, cut at its list", kGames, kSub, kSub, "SetDaclByHandle", "/Sub"},
      {"inner lifted first, cut at its list, inner first", kSub, kGames, kSub, "SetDaclByHandle", "/Sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(block(c.first).Code, 0);
    ASSERT_EQ(block(c.second).Code, 0);
    ASSERT_TRUE(platform::script::CrashAt(c.op, games_ + c.at));
    (void)lift(c.liftedFirst);
    ASSERT_TRUE(platform::script::ClearFailures());
    const std::string meanwhile = show();
    EXPECT_EQ(meanwhile.find("removed outside Brisel"), std::string::npos) << meanwhile;
    const std::string other = c.liftedFirst == kSub ? kGames : kSub;
    auto second = lift(other);
    EXPECT_EQ(second.Code, 0) << second.Err;
    auto first = lift(c.liftedFirst);
    EXPECT_EQ(first.Code, 0) << first.Err;
    EXPECT_EQ(testsupport::DescribeTree(games_), before);
    EXPECT_NE(show().find("No folders or files are blocked."), std::string::npos);
  }
}

TEST_F(BlockAttacks, ASettlingCutShortToo) {
  std::vector<Entry> entries = {{"", true, 0755, 0}};
  for (int d = 0; d < 4; ++d) {
    entries.push_back({fmt::format("d{}", d), true, static_cast<mode_t>(d % 2 ? 0755 : 0700), 0});
    for (int f = 0; f < 4; ++f) {
      entries.push_back({fmt::format("d{}/f{}", d, f), false, static_cast<mode_t>(f % 2 ? 0640 : 04755), 1234});
    }
  }
  MakeEntries(games_, entries);
  const std::string before = testsupport::DescribeTree(games_);
  struct Case {
    std::string name, op1, at1, op2, at2;
  };
  const Case cases[] = {
      {"block cut at a mode, settle cut at a mode", "MirrorMode", "/d2/f1", "MirrorMode", "/d1/f3"},
      {"block cut at its list, settle cut at a mode", "SetDaclByHandle", "", "MirrorMode", "/d3"},
      {"block cut at a mode, settle cut at its list", "MirrorMode", "/d0", "SetDaclByHandle", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::script::CrashAt(c.op1, games_ + c.at1));
    (void)block(kGames);
    ASSERT_TRUE(platform::script::CrashAt(c.op2, games_ + c.at2));
    (void)run({"-block-path", R"(C:\Other)"});
    ASSERT_TRUE(platform::script::ClearFailures());
    EXPECT_EQ(show().find("removed outside Brisel"), std::string::npos);
    auto again = block(kGames);
    EXPECT_EQ(again.Code, 0) << again.Err;
    for (const Entry& e : entries) EXPECT_EQ(ModeOf(games_ + "/" + e.name) & 0777, 0u) << e.name;
    auto lifted = lift(kGames);
    EXPECT_EQ(lifted.Code, 0) << lifted.Err;
    (void)lift(R"(C:\Other)");
    EXPECT_EQ(testsupport::DescribeTree(games_), before);
  }
}

TEST_F(BlockAttacks, AFileBlocked) {
  MakeEntries(games_, {{"", true, 0755, 0}, {"tool", false, 04755, 0}, {"theirs", false, 0640, 1234}});
  const std::string before = testsupport::DescribeTree(games_);
  for (const char* name : {"tool", "theirs"}) {
    SCOPED_TRACE(name);
    const std::string win = std::string(kGames) + "\\" + name;
    ASSERT_EQ(block(win).Code, 0);
    EXPECT_EQ(ModeOf(games_ + "/" + name) & 0777, 0u);
    EXPECT_EQ(lift(win).Code, 0);
    EXPECT_EQ(testsupport::DescribeTree(games_), before);
    // Inside a blocked folder, lifted in both orders.
    ASSERT_EQ(block(win).Code, 0);
    ASSERT_EQ(block(kGames).Code, 0);
    EXPECT_EQ(lift(win).Code, 0);
    EXPECT_EQ(lift(kGames).Code, 0);
    EXPECT_EQ(testsupport::DescribeTree(games_), before);
    ASSERT_EQ(block(kGames).Code, 0);
    ASSERT_EQ(block(win).Code, 0);
    EXPECT_EQ(lift(kGames).Code, 0);
    EXPECT_EQ(ModeOf(games_ + "/" + name) & 0077, 0u);
    EXPECT_EQ(lift(win).Code, 0);
    EXPECT_EQ(testsupport::DescribeTree(games_), before);
  }
}

TEST_F(BlockAttacks, LinksInsideAreLeftAlone) {
  const std::string outside = machine_.Root() + "/outside-file";
  const std::string other = *platform::ToNativePath(R"(C:\Other)");
  MakeEntries(games_, {{"", true, 0755, 0}, {"a", false, 0600, 0}});
  MakeEntries(other, {{"", true, 0750, 0}, {"o", false, 0644, 1234}});
  ASSERT_TRUE(WriteFileAtomic(outside, "x", {.mode = 0644, .sync = false}));
  ASSERT_EQ(symlink(outside.c_str(), (games_ + "/to-outside").c_str()), 0);
  ASSERT_EQ(symlink(other.c_str(), (games_ + "/to-other").c_str()), 0);
  ASSERT_EQ(symlink("..", (games_ + "/up").c_str()), 0);
  ASSERT_EQ(symlink("/", (games_ + "/root").c_str()), 0);
  ASSERT_EQ(symlink("a", (games_ + "/to-a").c_str()), 0);
  const std::string before = testsupport::DescribeTree(games_);
  const std::string otherBefore = testsupport::DescribeTree(other);
  const mode_t outsideMode = ModeOf(outside);
  ASSERT_EQ(block(kGames).Code, 0);
  EXPECT_EQ(testsupport::DescribeTree(other), otherBefore);
  EXPECT_EQ(ModeOf(outside), outsideMode);
  ASSERT_TRUE(platform::script::CrashAt("MirrorMode", games_ + "/a"));
  (void)lift(kGames);
  ASSERT_TRUE(platform::script::ClearFailures());
  EXPECT_EQ(lift(kGames).Code, 0);
  EXPECT_EQ(testsupport::DescribeTree(games_), before);
  EXPECT_EQ(testsupport::DescribeTree(other), otherBefore);
  EXPECT_EQ(ModeOf(outside), outsideMode);
}

// Fault mended: an entry made during a block, or put in place of another
// of the same name, came out of the lift with the mode its list stood for,
// not the mode it was made with: a file shared with its group only (0640)
// lost its group, one open to others but not the group (0604) was opened
// to the group, a set-id program or folder lost its set-id bit. Whatever
// is made during a block, by whichever account and however it lands in the
// folder (made there, or made elsewhere and moved in over an old entry),
// gets back exactly the mode it was made with; what stood there before is
// gone with it.
TEST_F(BlockAttacks, WhatIsMadeDuringABlockGetsBackTheModeItWasMadeWith) {
  MakeEntries(games_, {{"", true, 0755, 0}, {"a.txt", false, 0644, 0}, {"dir", true, 0755, 0}, {"b.txt", false, 0600, 1234}});
  const std::string elsewhere = *platform::ToNativePath(R"(C:\Temp)");
  ASSERT_TRUE(MakeDirs(elsewhere));
  ASSERT_EQ(block(kGames).Code, 0);
  struct Made {
    std::string name;
    bool dir;
    mode_t mode;
    uid_t uid;
    bool movedIn;  // made elsewhere and renamed into the folder, over an old entry of that name
  };
  const Made made[] = {
      {"group.txt", false, 0640, 0, false},    {"group-dir", true, 0750, 1234, false},
      {"others.txt", false, 0604, 1234, false}, {"setuid", false, 04755, 0, false},
      {"setgid-dir", true, 02770, 0, false},    {"shared", true, 01777, 0, false},
      {"a.txt", false, 0600, 0, true},         {"dir", true, 0700, 0, true},
      {"b.txt", false, 0664, 1234, false},
  };
  ASSERT_EQ(unlink((games_ + "/b.txt").c_str()), 0);
  for (const Made& m : made) {
    const std::string at = m.movedIn ? elsewhere : games_;
    MakeEntries(at, {{m.name, m.dir, m.mode, m.uid}});
    if (m.movedIn) {
      std::filesystem::remove_all(games_ + "/" + m.name);
      ASSERT_EQ(rename((at + "/" + m.name).c_str(), (games_ + "/" + m.name).c_str()), 0) << m.name;
    }
  }
  ASSERT_EQ(lift(kGames).Code, 0);
  EXPECT_EQ(ModeOf(games_), 0755u);
  for (const Made& m : made) EXPECT_EQ(ModeOf(games_ + "/" + m.name), m.mode) << m.name;
  // And the next block and lift leave them so.
  ASSERT_EQ(block(kGames).Code, 0);
  for (const Made& m : made) EXPECT_EQ(ModeOf(games_ + "/" + m.name) & 0777, 0u) << m.name;
  ASSERT_EQ(lift(kGames).Code, 0);
  for (const Made& m : made) EXPECT_EQ(ModeOf(games_ + "/" + m.name), m.mode) << m.name;
}

// Three blocks nested three levels deep, placed in every order and each
// order lifted in another: every lift gives back what was there before its
// block, and the last one everything.
TEST_F(BlockAttacks, ThreeLevelsInEveryOrder) {
  const std::vector<Entry> entries = {
      {"", true, 0755, 0},        {"top", false, 0640, 1234},   {"Sub", true, 02750, 0},
      {"Sub/b", false, 04755, 0}, {"Sub/Deep", true, 01777, 0}, {"Sub/Deep/c", false, 0604, 1234},
      {"Sub/Deep/d", true, 0710, 1234}, {"Sub/Deep/d/e", false, 0600, 1234},
  };
  MakeEntries(games_, entries);
  const std::string before = testsupport::DescribeTree(games_);
  const std::vector<std::string> paths = {kGames, kSub, R"(C:\Games\Sub\Deep)"};
  std::vector<int> place = {0, 1, 2};
  std::vector<int> liftOrder = {2, 0, 1};
  do {
    SCOPED_TRACE(fmt::format("placed {}{}{}, lifted {}{}{}", place[0], place[1], place[2], liftOrder[0], liftOrder[1],
                             liftOrder[2]));
    for (int i : place) ASSERT_EQ(block(paths[i]).Code, 0);
    for (const Entry& e : entries) EXPECT_EQ(ModeOf(games_ + "/" + e.name) & 0077, 0u) << e.name;
    for (int i : liftOrder) {
      auto r = lift(paths[i]);
      ASSERT_EQ(r.Code, 0) << r.Err;
    }
    ASSERT_EQ(testsupport::DescribeTree(games_), before);
    std::next_permutation(liftOrder.begin(), liftOrder.end());
  } while (std::next_permutation(place.begin(), place.end()));
}

// Fault mended: an administrator who made an entry of a blocked folder
// private (chmod 600, 700) saw the lift open it again to 644 or 755,
// readable by everyone. The lift never gives back more than the mode the
// entry was left with allows; one opened wider by hand during the block
// gets what was there before it.
TEST_F(BlockAttacks, WhatIsMadePrivateByHandDuringABlockStaysPrivate) {
  struct Case {
    std::string name;
    bool dir;
    mode_t was, set, want;
  };
  const Case cases[] = {
      {"file.txt", false, 0644, 0600, 0600}, {"dir", true, 0755, 0700, 0700},
      {"group.txt", false, 0644, 0640, 0640}, {"setuid", false, 04755, 04700, 04700},
      {"opened.txt", false, 0600, 0666, 0600},
  };
  MakeEntries(games_, {{"", true, 0755, 0}});
  for (const Case& c : cases) MakeEntries(games_, {{c.name, c.dir, c.was, 0}});
  ASSERT_EQ(block(kGames).Code, 0);
  for (const Case& c : cases) ASSERT_EQ(chmod((games_ + "/" + c.name).c_str(), c.set), 0);
  ASSERT_EQ(lift(kGames).Code, 0);
  EXPECT_EQ(ModeOf(games_), 0755u);
  for (const Case& c : cases) EXPECT_EQ(ModeOf(games_ + "/" + c.name), c.want) << c.name;
}

// Nested blocks for different audiences, an audience changed while an
// inner block stands, and an inner blocked folder moved out of the outer
// one while both stand and brought back after both lifts: each ends with
// every entry as it was.
TEST_F(BlockAttacks, NestedBlocksOfOtherAudiencesAndAnInnerFolderMovedAway) {
  MakeEntries(games_, kNested);
  const std::string before = testsupport::DescribeTree(games_);
  const std::string away = *platform::ToNativePath(R"(C:\Away)");
  auto everyone = [&](const std::string& p) { return run({"-block-path", p, "-path-audience", "everyone"}); };
  struct Case {
    std::string name;
    std::function<void()> steps;
  };
  const Case cases[] = {
      {"outer for everyone, inner for users",
       [&] {
         ASSERT_EQ(everyone(kGames).Code, 0);
         ASSERT_EQ(block(kSub).Code, 0);
         ASSERT_EQ(lift(kGames).Code, 0);
         ASSERT_EQ(lift(kSub).Code, 0);
       }},
      {"the outer block's audience changed while the inner stands",
       [&] {
         ASSERT_EQ(block(kSub).Code, 0);
         ASSERT_EQ(block(kGames).Code, 0);
         ASSERT_EQ(everyone(kGames).Code, 0);
         ASSERT_EQ(lift(kSub).Code, 0);
         ASSERT_EQ(lift(kGames).Code, 0);
       }},
      {"the inner moved away, both lifted, moved back",
       [&] {
         ASSERT_EQ(block(kSub).Code, 0);
         ASSERT_EQ(block(kGames).Code, 0);
         ASSERT_EQ(rename((games_ + "/Sub").c_str(), away.c_str()), 0);
         ASSERT_EQ(lift(kGames).Code, 0);
         (void)lift(kSub);
         EXPECT_NE(show().find("path is gone"), std::string::npos);
         ASSERT_EQ(rename(away.c_str(), (games_ + "/Sub").c_str()), 0);
         ASSERT_EQ(run({"-restore-paths", "-password", "correct horse"}).Code, 0);
       }},
      {"the inner moved away, outer placed first",
       [&] {
         ASSERT_EQ(block(kGames).Code, 0);
         ASSERT_EQ(block(kSub).Code, 0);
         ASSERT_EQ(rename((games_ + "/Sub").c_str(), away.c_str()), 0);
         (void)lift(kSub);
         ASSERT_EQ(lift(kGames).Code, 0);
         ASSERT_EQ(rename(away.c_str(), (games_ + "/Sub").c_str()), 0);
         ASSERT_EQ(run({"-restore-paths", "-password", "correct horse"}).Code, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.steps();
    EXPECT_EQ(testsupport::DescribeTree(games_), before);
    EXPECT_NE(show().find("No folders or files are blocked."), std::string::npos);
  }
}

// Fault mended: a blocked file or folder replaced during its block by a new
// one of the same name (an update writing a new copy over it, a folder
// deleted and made again), the old one deleted: the unblock kept its record
// for good "for when it comes back", so -show-paths named a block of a rule
// that no longer exists, "removed outside Brisel", and every apply warned
// of it. A record whose object is gone everywhere is settled; one whose
// object lives on elsewhere is kept, as before.
TEST_F(BlockAttacks, ABlockedObjectReplacedAndDeletedIsSettledByItsUnblock) {
  const std::string elsewhere = *platform::ToNativePath(R"(C:\Temp)");
  struct Case {
    std::string name, path;
    bool dir, keptElsewhere;
    bool replaced;  // a new one is put at the path
  };
  const Case cases[] = {
      {"a file written anew over the blocked one", R"(C:\Games\tool)", false, false, true},
      {"a folder made again where the blocked one was", R"(C:\Games\Sub)", true, false, true},
      {"a file moved away, a new one in its place", R"(C:\Games\tool)", false, true, true},
      {"a folder deleted, nothing in its place", R"(C:\Games\Sub)", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(games_);
    std::filesystem::remove_all(elsewhere);
    ASSERT_TRUE(MakeDirs(elsewhere));
    MakeEntries(games_, {{"", true, 0755, 0}, {"tool", false, 04755, 0}, {"Sub", true, 0750, 0}, {"Sub/x", false, 0640, 0}});
    const std::string native = *platform::ToNativePath(c.path);
    ASSERT_EQ(block(c.path).Code, 0);
    // The new copy is made beside the blocked one (so it never takes its
    // number), then put in its place.
    MakeEntries(elsewhere, {{"new", c.dir, static_cast<mode_t>(c.dir ? 0755 : 0644), 0}});
    if (c.keptElsewhere) {
      ASSERT_EQ(rename(native.c_str(), (elsewhere + "/old").c_str()), 0);
    } else {
      std::filesystem::remove_all(native);
    }
    if (c.replaced) {
      ASSERT_EQ(rename((elsewhere + "/new").c_str(), native.c_str()), 0);
    }
    auto lifted = lift(c.path);
    EXPECT_EQ(lifted.Code, 0) << lifted.Err;
    const std::string shown = show();
    if (c.keptElsewhere) {
      EXPECT_NE(shown.find(c.path), std::string::npos) << shown;
      ASSERT_EQ(unlink((elsewhere + "/old").c_str()), 0);
      ASSERT_EQ(run({"-restore-paths", "-password", "correct horse"}).Code, 0);
    } else {
      EXPECT_NE(shown.find("No folders or files are blocked."), std::string::npos) << shown;
    }
    if (c.replaced) {
      EXPECT_EQ(ModeOf(native), c.dir ? 0755u : 0644u);
    }
    EXPECT_NE(show().find("No folders or files are blocked."), std::string::npos);
  }
}

// Entries with a new line, a backslash, a colon, a tab in their names, a
// lift cut short at such an entry and then placed again or lifted again:
// every mode comes back exactly.
TEST_F(BlockAttacks, OddNamesInsideAreGivenBackExactly) {
  MakeEntries(games_, {{"", true, 0755, 0}, {"new\nline", true, 02750, 1234}, {"new\nline/back\\slash", false, 04750, 0},
                {"co:lon", false, 0604, 1234}, {"sp ace\t", true, 0711, 0}, {"sp ace\t/x", false, 0640, 1234}});
  const std::string before = testsupport::DescribeTree(games_);
  ASSERT_EQ(block(kGames).Code, 0);
  ASSERT_TRUE(platform::script::CrashAt("MirrorMode", games_ + "/new\nline/back\\slash"));
  (void)lift(kGames);
  ASSERT_TRUE(platform::script::ClearFailures());
  EXPECT_NE(show().find("lifting it was cut short"), std::string::npos);
  ASSERT_EQ(block(kGames).Code, 0);
  ASSERT_TRUE(platform::script::CrashAt("MirrorMode", games_ + "/co:lon"));
  (void)lift(kGames);
  ASSERT_TRUE(platform::script::ClearFailures());
  auto r = lift(kGames);
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(testsupport::DescribeTree(games_), before);
}

}  // namespace
}  // namespace brisel::svc
