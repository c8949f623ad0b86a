// The folder and file block commands as a person runs them: the built
// brisel-svc on a simulated machine with a real folder to block.
#include "cmd/brisel-svc/commands/paths.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <map>

#include "cmd/brisel-svc/cmd_test_util.h"
#include "internal/base/text.h"
#include "internal/config/pending.h"
#include "internal/pathblock/deny.h"
#include "internal/platform/token.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::svc {
namespace {

using testing::CommandTest;

class BlockPathCommand : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    if (!platform::IsElevated()) GTEST_SKIP() << "a block is placed by an elevated process";
    std::filesystem::create_directories(*platform::ToNativePath(kGames));
  }
  static constexpr const char* kGames = R"(C:\Games)";
};

// Fault mended: re-blocking for "users" what was blocked for "everyone"
// gives the administrators their access back, so it asks the settings
// password like any other weakening; a block that takes nothing away does
// not ask.
TEST_F(BlockPathCommand, ANarrowerAudienceAsksThePassword) {
  struct Case {
    std::string name, before, audience;  // before: the rule's audience, empty for no rule
    std::vector<std::string> extra;
    std::string input;
    int code;
    std::string after;  // the rule's audience once the command ran
  };
  const Case cases[] = {
      {"narrower, no answer", "everyone", "users", {}, "", 1, "everyone"},
      {"narrower, wrong password", "everyone", "Users", {"-password", "wrong horse"}, "", 3, "everyone"},
      {"narrower, the password", "everyone", "users", {"-password", "correct horse"}, "", 0, "users"},
      {"wider", "users", "everyone", {}, "", 0, "everyone"},
      {"the same", "users", "", {}, "", 0, "users"},
      {"a new block", "", "everyone", {}, "", 0, "everyone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config cfg = withPassword();
    if (!c.before.empty()) cfg.Paths.Rules = {{kGames, c.before, "games"}};
    save(cfg);
    std::vector<std::string> args = {"-block-path", "\"C:/Games/\"", "-path-audience", c.audience};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run(args, c.input);
    EXPECT_EQ(r.Code, c.code) << r.Err;
    const auto rules = load().Paths.Rules;
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].Path, kGames);
    EXPECT_EQ(rules[0].Who(), c.after);
    if (c.code == 0) {
      EXPECT_EQ(r.Out.rfind(fmt::format("Blocking {} for {}, in {}\n", kGames, c.after, settings_), 0), 0u) << r.Out;
    }
  }
}

// Fault mended: a block the service made (its record in the machine data
// folder) was invisible to an elevated console, which looked beside the
// per-user database, and the reverse, so the emergency restore missed it.
TEST_F(BlockPathCommand, TheServiceAndAnElevatedConsoleShareOneRecord) {
  const std::string data = winsvc::MachineDataDir().value();
  const std::vector<std::string> service = {"-db", data + "/brisel.db"};  // where the service keeps its files
  struct Case {
    std::string name;
    std::vector<std::string> blockedBy, liftedBy;
  };
  const Case cases[] = {
      {"made by the service, shown and lifted from a console", service, {}},
      {"made from a console, shown and lifted by the service", {}, service},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save(withPassword());
    auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
      args.insert(args.end(), more.begin(), more.end());
      return args;
    };
    auto blocked = run(with({"-block-path", kGames, "-path-audience", "everyone"}, c.blockedBy));
    ASSERT_EQ(blocked.Code, 0) << blocked.Err;
    EXPECT_TRUE(FileExists(data + "/path-snapshot.json"));
    auto shown = run(with({"-show-paths"}, c.liftedBy));
    ASSERT_EQ(shown.Code, 0) << shown.Err;
    EXPECT_NE(shown.Out.find("C:\\Games  everyone   yes\n"), std::string::npos) << shown.Out;
    auto restored = run(with({"-restore-paths", "-password", "correct horse"}, c.liftedBy));
    ASSERT_EQ(restored.Code, 0) << restored.Err;
    EXPECT_NE(restored.Out.find("Restored 1 path(s)."), std::string::npos) << restored.Out;
    EXPECT_FALSE(FileExists(data + "/path-snapshot.json"));
    EXPECT_EQ(pathblock::DeniedTo(kGames, "everyone").value_or(true), false);
  }
}

// Fault mended: a link was saved as a rule and only then refused, so every
// later path command failed on it. It is refused before the save, and the
// console shows the refusal's text as written, not escaped twice.
TEST_F(BlockPathCommand, ALinkIsRefusedBeforeItIsSaved) {
  const std::string games = *platform::ToNativePath(kGames);
  std::filesystem::create_directories(games + "/Saves");
  std::filesystem::create_directory_symlink(games + "/Saves", games + "/Link");
  save(config::Default());
  auto r = run({"-block-path", R"(C:\Games\Link)"});
  EXPECT_EQ(r.Code, 1) << r.Err;
  EXPECT_EQ(r.Err.rfind("refusing to block \"C:\\\\Games\\\\Link\": it is a junction or a link", 0), 0u) << r.Err;
  EXPECT_TRUE(load().Paths.Rules.empty());
  auto next = run({"-block-path", R"(C:\Games\Saves)"});
  EXPECT_EQ(next.Code, 0) << next.Err;
  EXPECT_EQ(load().Paths.Rules.size(), 1u);
}

// Fault mended: a block and its lift gave back a list made up from each
// mode, which lost the execute, group-write and set-group bits (a script
// could no longer be run), and what was made during the block stayed shut
// to everyone after it. Every mode comes back as it was; what was made
// meanwhile gets what its folder passes down.
TEST_F(BlockPathCommand, BlockAndUnblockGiveEveryModeBack) {
  const std::string games = *platform::ToNativePath(kGames);
  ASSERT_TRUE(MakeDirs(games + "/bin"));
  ASSERT_TRUE(WriteFileAtomic(games + "/bin/run.sh", "#!/bin/sh\n"));
  ASSERT_TRUE(WriteFileAtomic(games + "/grp.txt", "x"));
  struct Entry {
    std::string path;
    mode_t mode;
  };
  const Entry before[] = {{games, 0755}, {games + "/bin", 02775}, {games + "/bin/run.sh", 0755},
                          {games + "/grp.txt", 0664}};
  for (const Entry& e : before) ASSERT_EQ(chmod(e.path.c_str(), e.mode), 0) << e.path;
  auto modeOf = [](const std::string& p) -> mode_t {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01;
  };
  save(withPassword());
  for (const char* audience : {"users", "everyone"}) {
    SCOPED_TRACE(audience);
    auto blocked = run({"-block-path", kGames, "-path-audience", audience});
    ASSERT_EQ(blocked.Code, 0) << blocked.Err;
    EXPECT_EQ(modeOf(games + "/bin/run.sh") & 0007, 0u) << "blocked for a standard user";
    // Made while the block stands.
    ASSERT_TRUE(WriteFileAtomic(games + "/bin/new.txt", "x"));
    ASSERT_TRUE(MakeDirs(games + "/newdir"));
    auto lifted = run({"-unblock-path", kGames, "-password", "correct horse"});
    ASSERT_EQ(lifted.Code, 0) << lifted.Err;
    for (const Entry& e : before) EXPECT_EQ(modeOf(e.path), e.mode) << e.path;
    EXPECT_EQ(modeOf(games + "/bin/new.txt"), 0644u) << "what its folder passes down";
    EXPECT_EQ(modeOf(games + "/newdir"), 0755u) << "what its folder passes down";
    std::filesystem::remove(games + "/bin/new.txt");
    std::filesystem::remove(games + "/newdir");
  }
}

// Fault mended: Z: is this computer's own file system, and blocking a folder
// there set its real modes (and, once unblocked, took the execute bits off
// every program below it). The simulation changes nothing outside its
// root, and the command says so before any rule is saved, whether the
// folder is named on Z: or reached through a link inside the machine. The
// folder is a scratch one of the test's own, never a system folder.
TEST_F(BlockPathCommand, ARealFolderOutsideTheMachineIsNeverChanged) {
  testsupport::TempDir scratch("real");
  const std::string real = scratch.Dir();
  ASSERT_TRUE(MakeDirs(real + "/bin"));
  ASSERT_TRUE(WriteFileAtomic(real + "/bin/run.sh", "#!/bin/sh\n"));
  ASSERT_TRUE(WriteFileAtomic(real + "/grp.txt", "x"));
  const std::pair<std::string, mode_t> modes[] = {
      {real, 0755}, {real + "/bin", 02775}, {real + "/bin/run.sh", 0755}, {real + "/grp.txt", 0664}};
  for (const auto& [p, m] : modes) ASSERT_EQ(chmod(p.c_str(), m), 0) << p;
  std::filesystem::create_directory_symlink(real, *platform::ToNativePath(kGames) + "/Real");
  std::string onZ = "Z:" + real;
  std::replace(onZ.begin(), onZ.end(), '/', '\\');
  struct Case {
    std::string name, path, reason;
  };
  const Case cases[] = {
      {"named on Z:", onZ,
       "it is on this computer's own file system, outside the simulated machine, which may read files there but "
       "never changes them"},
      {"through a link inside the machine", R"(C:\Games\Real)", "it is a junction or a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save(config::Default());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-block-path", c.path}, {"-block-path", c.path, "-path-audience", "everyone"}}) {
      auto r = run(args);
      EXPECT_EQ(r.Code, 1) << r.Out << r.Err;
      EXPECT_NE(r.Err.find("refusing to block"), std::string::npos) << r.Err;
      EXPECT_NE(r.Err.find(c.reason), std::string::npos) << r.Err;
      EXPECT_TRUE(load().Paths.Rules.empty());
    }
    // A rule written into the settings by hand is refused when blocks are
    // placed, and changes nothing either; it is said for that rule, and the
    // block asked for is placed all the same.
    config::Config cfg = config::Default();
    cfg.Paths.Rules = {{c.path, "", ""}};
    save(cfg);
    auto placed = run({"-block-path", kGames});
    EXPECT_EQ(placed.Code, 0) << placed.Out << placed.Err;
    EXPECT_NE(placed.Err.find(c.reason), std::string::npos) << placed.Err;
    EXPECT_TRUE(pathblock::DeniedTo(kGames, "users").value_or(false));
    for (const auto& [p, m] : modes) {
      struct stat st;
      ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
      EXPECT_EQ(st.st_mode & 07777, m) << p;
    }
  }
}

// Fault mended: a block followed the links inside the folder and set what
// they pointed at, outside the machine, to 000 for good, and changed a
// hard-linked file under its other name. A block changes the objects inside
// the folder and nothing they lead to: a link is neither followed nor
// changed through, and a file of several names or a mount (whose real place
// may lie outside) is left alone with a warning. Outside, modes, owners and
// contents stay as they were while the block stands and after it is lifted;
// inside, every entry gets its mode back.
TEST_F(BlockPathCommand, ABlockChangesNothingALinkOrAMountInsideLeadsTo) {
  testsupport::TempDir scratch("real");
  const std::string real = scratch.Dir(), games = *platform::ToNativePath(kGames);
  ASSERT_TRUE(MakeDirs(real + "/folder/sub"));
  ASSERT_TRUE(MakeDirs(real + "/shown"));
  const std::pair<std::string, std::string> files[] = {
      {"folder/secret.txt", "kept"}, {"file.txt", "640"}, {"hard.txt", "644"}, {"shown/in.txt", "mounted"}};
  for (const auto& [name, text] : files) ASSERT_TRUE(WriteFileAtomic(real + "/" + name, text));
  const std::pair<std::string, mode_t> modes[] = {
      {"", 0755},       {"folder", 0750},   {"folder/sub", 02775}, {"folder/secret.txt", 0600},
      {"file.txt", 0640}, {"hard.txt", 0644}, {"shown", 0755},       {"shown/in.txt", 0644}};
  for (const auto& [name, mode] : modes) ASSERT_EQ(chmod((real + "/" + name).c_str(), mode), 0) << name;
  ASSERT_EQ(chown((real + "/file.txt").c_str(), 1234, 1234), 0);

  const std::pair<std::string, mode_t> own[] = {{"", 0755}, {"own.txt", 0644}, {"bin", 02775}};
  ASSERT_TRUE(MakeDirs(games + "/bin"));
  ASSERT_TRUE(WriteFileAtomic(games + "/own.txt", "mine"));
  for (const auto& [name, mode] : own) ASSERT_EQ(chmod((games + "/" + name).c_str(), mode), 0) << name;
  std::filesystem::create_directory_symlink(real + "/folder", games + "/ToFolder");
  std::filesystem::create_symlink(real + "/file.txt", games + "/ToFile.txt");
  std::filesystem::create_directory_symlink("../ToFolder", games + "/bin/Relative");
  const bool hard = link((real + "/hard.txt").c_str(), (games + "/Hard.txt").c_str()) == 0;
  ASSERT_TRUE(MakeDirs(games + "/Mount"));
  const bool mounted = mount((real + "/shown").c_str(), (games + "/Mount").c_str(), nullptr, MS_BIND, nullptr) == 0;
  struct Unmount {
    std::string path;
    bool on;
    ~Unmount() {
      if (on) umount2(path.c_str(), MNT_DETACH);
    }
  } unmount{games + "/Mount", mounted};
  if (!hard) ADD_FAILURE() << "no hard link across the scratch folder and the machine: " << std::strerror(errno);
  if (!mounted) std::cerr << "mount --bind does not work here; the mount case is not tried\n";

  auto modeOf = [](const std::string& p) -> mode_t {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01;
  };
  const std::string outside = testsupport::DescribeTree(real);
  save(withPassword());
  auto blocked = run({"-block-path", kGames});
  ASSERT_EQ(blocked.Code, 0) << blocked.Err;
  EXPECT_EQ(modeOf(games + "/own.txt") & 0077, 0u) << "the block stands inside";
  EXPECT_EQ(testsupport::DescribeTree(real), outside) << "while blocked";
  // Each entry left alone is named in a warning of its own.
  auto warned = [&](const std::string& name) {
    for (const std::string& line : Split(blocked.Err, "\n")) {
      if (line.find("level=WARN msg=\"left alone: its real place may be outside the simulated machine\"") !=
              std::string::npos &&
          line.find("path=" + games + "/" + name) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(warned("Hard.txt")) << blocked.Err;
  if (mounted) {
    EXPECT_TRUE(warned("Mount")) << blocked.Err;
  }

  auto lifted = run({"-unblock-path", kGames, "-password", "correct horse"});
  ASSERT_EQ(lifted.Code, 0) << lifted.Err;
  EXPECT_EQ(testsupport::DescribeTree(real), outside) << "once unblocked";
  for (const auto& [name, mode] : own) EXPECT_EQ(modeOf(games + "/" + name), mode) << name;
  for (const char* name : {"/ToFolder", "/ToFile.txt", "/bin/Relative"}) {
    EXPECT_TRUE(std::filesystem::is_symlink(games + name)) << name << " is still the link it was";
  }
}

// Fault mended: a second block of a folder gave back the modes recorded at
// the first, so what had changed between came back wrong (a private file
// readable by everyone, a script that no longer ran, set-group folders and
// a set-user program without their bits, a file of another owner 0444).
// Every pause and its end block again, so this is the everyday road: each
// block gives back the modes the entries had when it was made.
TEST_F(BlockPathCommand, EveryBlockGivesBackTheModesOfItsOwnMoment) {
  const std::string games = *platform::ToNativePath(kGames);
  struct Change {
    std::string name;
    bool dir;
    mode_t mode;
    uid_t uid;  // 0: left as it is
  };
  // What each round does before its block: made when missing, then set.
  const std::vector<Change> rounds[] = {
      {{"", true, 0755, 0}, {"old.txt", false, 0644, 0}, {"bin", true, 02755, 0}, {"team", true, 02770, 0},
       {"bin/tool", false, 04711, 0}, {"theirs.txt", false, 0644, 1234}},
      {{"private.txt", false, 0600, 0}, {"run.sh", false, 0755, 0}, {"mine", true, 0700, 0},
       {"old.txt", false, 0600, 0}},
      {{"", true, 0750, 0}, {"old.txt", false, 0640, 0}, {"mine", true, 0750, 0}, {"mine/late.txt", false, 0604, 1234},
       {"team", true, 03770, 0}, {"bin/tool", false, 04755, 0}, {"private.txt", false, 0644, 0}},
  };
  save(withPassword());
  for (std::size_t i = 0; i < std::size(rounds); ++i) {
    SCOPED_TRACE(fmt::format("round {}", i + 1));
    for (const Change& c : rounds[i]) {
      const std::string p = c.name.empty() ? games : games + "/" + c.name;
      if (c.dir) {
        ASSERT_TRUE(MakeDirs(p));
      } else if (!FileExists(p)) {
        ASSERT_TRUE(WriteFileAtomic(p, c.name));
      }
      if (c.uid != 0) {
        ASSERT_EQ(chown(p.c_str(), c.uid, c.uid), 0) << p;
      }
      ASSERT_EQ(chmod(p.c_str(), c.mode), 0) << p;
    }
    const std::string before = testsupport::DescribeTree(games);
    auto blocked = run({"-block-path", kGames});
    ASSERT_EQ(blocked.Code, 0) << blocked.Err;
    // The block stands on every entry, those made during an earlier block
    // too.
    for (const auto& e : std::filesystem::recursive_directory_iterator(games)) {
      struct stat st;
      ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0u) << e.path();
    }
    // Made while the block stands: after it, what its folder passes down.
    const std::string during = fmt::format("{}/during-{}.txt", games, i + 1);
    ASSERT_TRUE(WriteFileAtomic(during, "x"));
    auto lifted = run({"-unblock-path", kGames, "-password", "correct horse"});
    ASSERT_EQ(lifted.Code, 0) << lifted.Err;
    struct stat st;
    ASSERT_EQ(lstat(during.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // It stays for the blocks to come; the rest is as it was.
    std::string after = testsupport::DescribeTree(games);
    const std::size_t line = after.find(BaseName(during) + " ");
    ASSERT_NE(line, std::string::npos) << after;
    after.erase(line, after.find('\n', line) + 1 - line);
    EXPECT_EQ(after, before);
  }
}

// -unblock-path takes a block away, so the settings password guards it: no
// answer or a wrong one changes nothing; the right one removes the rule
// (however the path is written) and lifts the deny entries at once from an
// elevated console; with an unblock delay the change waits as the pending
// change and the block stays. A path that was never listed asks nothing.
TEST_F(BlockPathCommand, UnblockAsksThePasswordAndLiftsTheBlock) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Duration delay;
    int code;
    std::string wantOut;  // the whole output, or its start when it ends with "..."
    bool wantListed, wantDenied;
  };
  const std::string unblocked = fmt::format("Unblocked {} in {}\n", kGames, settings_);
  const Case cases[] = {
      {"never listed", {"-unblock-path", R"(C:\Other)"}, {}, 0, "C:\\Other was not in the block list.\n", true, true},
      {"no answer", {"-unblock-path", kGames}, {}, 1, "Settings password: ...", true, true},
      {"wrong password", {"-unblock-path", kGames, "-password", "wrong horse"}, {}, 3, "", true, true},
      {"the password, the path written another way", {"-unblock-path", "\"C:/Games/\"", "-password", "correct horse"},
       {}, 0, unblocked + "...", false, false},
      {"the password, with an unblock delay", {"-unblock-path", kGames, "-password", "correct horse"}, Hour * 24, 0,
       "That takes protection away, so it waits. Held since today at ...", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(config::PendingPath(settings_));
    config::Config cfg = withPassword();
    save(cfg);
    auto blocked = run({"-block-path", kGames, "-path-audience", "everyone"});
    ASSERT_EQ(blocked.Code, 0) << blocked.Err;
    ASSERT_TRUE(pathblock::DeniedTo(kGames, "everyone").value_or(false));
    cfg = load();
    cfg.Protection.UnblockDelay = c.delay;
    save(cfg);

    auto r = run(c.args);
    EXPECT_EQ(r.Code, c.code) << r.Out << r.Err;
    if (c.wantOut.ends_with("...")) {
      const std::string head = c.wantOut.substr(0, c.wantOut.size() - 3);
      EXPECT_EQ(r.Out.substr(0, head.size()), head) << r.Out;
    } else if (!c.wantOut.empty()) {
      EXPECT_EQ(r.Out, c.wantOut);
    }
    EXPECT_EQ(load().Paths.Rules.size(), c.wantListed ? 1u : 0u);
    EXPECT_EQ(pathblock::DeniedTo(kGames, "everyone").value_or(false), c.wantDenied);
    EXPECT_EQ(FileExists(config::PendingPath(settings_)), c.delay > Duration(0)) << "held as the pending change";
  }
}

}  // namespace
}  // namespace brisel::svc
