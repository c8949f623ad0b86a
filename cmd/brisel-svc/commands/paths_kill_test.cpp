// A folder block cut short, as a person meets it: the built brisel-svc
// blocks a large folder on a simulated machine and is ended at several
// moments of the block or of its lift (a scripted crash at an exact moment,
// or kill -9 as soon as the folder reads 000); then an unblock, another
// block or the engine's next start must give every entry exactly its own
// mode, and -show-paths must never call the block "removed outside Brisel".
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>

#include "cmd/brisel-svc/cmd_test_util.h"
#include "cmd/brisel-svc/commands/paths_test_util.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/token.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testing::Background;
using testing::ModeOf;

constexpr const char* kGames = R"(C:\Games)";
constexpr int kFolders = 40;
constexpr int kFilesEach = 50;

class BlockCutShort : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    if (!platform::IsElevated()) GTEST_SKIP() << "a block is placed by an elevated process";
    games_ = *platform::ToNativePath(kGames);
    makeTree();
    auto u = dnstest::Unbound::Start({{"example.com. 300 IN A 192.0.2.1"}, {}});
    ASSERT_TRUE(u) << u.error().Message();
    unbound_ = std::move(*u);
    config::Config c;
    ASSERT_TRUE(
        testing::SaveEngineSettings(machine_.Root(), settings_, dnstest::FreePort(), unbound_->PlainAddr(), &c));
  }

  // Thousands of files at 600 and 640 in folders at 700 and 755, a set-user
  // program, a sticky folder open to all and a file of another account.
  void makeTree() {
    ASSERT_TRUE(MakeDirs(games_));
    ASSERT_EQ(chmod(games_.c_str(), 0755), 0);
    for (int d = 0; d < kFolders; ++d) {
      const std::string dir = fmt::format("{}/d{:02}", games_, d);
      ASSERT_TRUE(MakeDirs(dir));
      ASSERT_EQ(chmod(dir.c_str(), d % 2 ? 0755 : 0700), 0);
      for (int f = 0; f < kFilesEach; ++f) {
        const std::string file = fmt::format("{}/f{:02}", dir, f);
        ASSERT_TRUE(WriteFileAtomic(file, "x", {.mode = static_cast<mode_t>(f % 2 ? 0640 : 0600), .sync = false}));
      }
    }
    ASSERT_TRUE(WriteFileAtomic(games_ + "/d01/tool", "#!/bin/sh\n", {.sync = false}));
    ASSERT_EQ(chmod((games_ + "/d01/tool").c_str(), 04755), 0);
    ASSERT_TRUE(MakeDirs(games_ + "/shared"));
    ASSERT_EQ(chmod((games_ + "/shared").c_str(), 01777), 0);
    ASSERT_TRUE(WriteFileAtomic(games_ + "/shared/theirs", "x", {.mode = 0640, .sync = false}));
    ASSERT_EQ(chown((games_ + "/shared/theirs").c_str(), 1234, 1234), 0);
    before_ = testsupport::DescribeTree(games_);
  }

  std::string db() const { return JoinPath(DirName(settings_), "brisel.db"); }
  testing::RunResult cmd(std::vector<std::string> args) {
    args.insert(args.begin(), {"-config", settings_, "-db", db()});
    return run(args);
  }
  // Every entry shut to a standard user.
  void expectAllShut() {
    EXPECT_EQ(ModeOf(games_) & 0777, 0u);
    int open = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(games_)) {
      if (ModeOf(e.path().string()) & 0777) ++open;
    }
    EXPECT_EQ(open, 0) << "entries still open";
  }
  std::string show() {
    auto shown = cmd({"-show-paths"});
    EXPECT_EQ(shown.Code, 0) << shown.Err;
    return shown.Out;
  }
  // The engine started on the settings and stopped once it applied them.
  void engineStartsAndStops() {
    Background engine({"-config", settings_, "-db", db(), "-cache-dir", machine_.Root() + "/cache"}, machine_.Root(),
                      machine_.Root() + "/engine.log");
    ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
    EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
  }
  // brisel-svc run with the args and killed -9 as soon as the folder reads
  // mode 000 (or left to end, on a machine too busy to see that moment).
  void killWhenShut(std::vector<std::string> args) { killWhen(std::move(args), true); }
  // The same, as soon as the folder reads anything but 000 (a lift).
  void killWhenOpen(std::vector<std::string> args) { killWhen(std::move(args), false); }
  void killWhen(std::vector<std::string> args, bool shut) {
    args.insert(args.begin(), {"-config", settings_, "-db", db()});
    Background b(args, machine_.Root(), machine_.Root() + "/killed.log");
    while (!b.Exited() && ((ModeOf(games_) & 0777) != 0) == shut) sched_yield();
    (void)b.Stop(SIGKILL);
  }

  std::unique_ptr<dnstest::Unbound> unbound_;
  std::string games_, before_;
};

// Fault mended: a block killed once the folder itself read 000 left
// everything below it readable by everyone, for good: the folder's mode
// changed before the store held each entry's way back, so the lift gave
// the folder's list to everything below. Every way back, and the fact that
// a block or lift is under way, is on disk before the first entry changes;
// whatever ends the block cut short (an unblock, another block, the
// engine's next start) gives every entry exactly its own mode, and
// -show-paths says the block was cut short meanwhile.
enum class Then { kUnblock, kBlockAgain, kEngineStarts };
struct CutCase {
  std::string name;
  bool lift;               // cut short while lifting, not while blocking
  std::string op, entry;  // the scripted crash: before this call, for this entry ("" = the folder)
  Then then;
  std::string shown;  // what -show-paths says meanwhile; "" for a kill, which may land after the end
};
constexpr const char* kCutBlock = "NOT YET (placing it was cut short";
constexpr const char* kCutLift = "NO (lifting it was cut short";
const CutCase kCutCases[] = {
    {"the record is on disk, no list has changed", false, "SetDaclByHandle", "", Then::kUnblock, kCutBlock},
    {"the record is on disk, then another block", false, "SetDaclByHandle", "", Then::kBlockAgain, kCutBlock},
    {"the lists are on disk, no mode has changed", false, "MirrorMode", "", Then::kUnblock, kCutBlock},
    {"the lists are on disk, then the engine starts", false, "MirrorMode", "", Then::kEngineStarts, kCutBlock},
    {"the folder is shut, part of it below", false, "MirrorMode", "/d20/f30", Then::kBlockAgain, kCutBlock},
    {"the folder is shut, part of it below, then the engine starts", false, "MirrorMode", "/d31", Then::kEngineStarts,
     kCutBlock},
    {"kill -9 once the folder reads 000", false, "", "", Then::kUnblock, ""},
    {"kill -9 once the folder reads 000, then another block", false, "", "", Then::kBlockAgain, ""},
    {"kill -9 once the folder reads 000, then the engine starts", false, "", "", Then::kEngineStarts, ""},
    {"a lift: the lists are back, no mode is", true, "MirrorMode", "", Then::kUnblock, kCutLift},
    {"a lift: part of it given back, then the engine starts", true, "MirrorMode", "/d20/f30", Then::kEngineStarts,
     kCutLift},
    {"a lift: part of it given back, then the same path blocked again", true, "MirrorMode", "/d20/f30",
     Then::kBlockAgain, kCutLift},
    {"a lift: kill -9 once the folder opens", true, "", "", Then::kUnblock, ""},
    {"a lift: kill -9 once the folder opens, then the same path blocked again", true, "", "", Then::kBlockAgain, ""},
};

// Each moment is a test of its own: each builds, cuts short and ends a
// block of thousands of files, which takes a while on a busy machine.
class BlockCutShortAt : public BlockCutShort, public ::testing::WithParamInterface<size_t> {};

TEST_P(BlockCutShortAt, EveryEntryGetsItsOwnModeWhateverMomentTheKillLands) {
  const CutCase& c = kCutCases[GetParam()];
  SCOPED_TRACE(c.name);
  const std::string at = games_ + c.entry;
  if (c.lift) {
    auto blocked = cmd({"-block-path", kGames});
    ASSERT_EQ(blocked.Code, 0) << blocked.Err;
    expectAllShut();
    if (c.op.empty()) {
      killWhenOpen({"-unblock-path", kGames});
    } else {
      ASSERT_TRUE(platform::script::CrashAt(c.op, at));
      (void)cmd({"-unblock-path", kGames});
    }
  } else if (!c.op.empty()) {
    ASSERT_TRUE(platform::script::CrashAt(c.op, at));
    (void)cmd({"-block-path", kGames});
  } else {
    killWhenShut({"-block-path", kGames});
  }
  ASSERT_TRUE(platform::script::ClearFailures());
  const std::string meanwhile = show();
  EXPECT_EQ(meanwhile.find("removed outside Brisel"), std::string::npos) << meanwhile;
  if (!c.shown.empty()) {
    EXPECT_NE(meanwhile.find(c.shown), std::string::npos) << meanwhile;
  }

  if (c.then == Then::kEngineStarts) {
    engineStartsAndStops();
    if (!c.lift) expectAllShut();
  } else if (c.then == Then::kBlockAgain) {
    auto again = cmd({"-block-path", kGames});
    ASSERT_EQ(again.Code, 0) << again.Err;
    expectAllShut();
    EXPECT_NE(show().find("C:\\Games  users      yes\n"), std::string::npos);
  }
  if (!c.lift || c.then != Then::kEngineStarts) {
    auto lifted = cmd({"-unblock-path", kGames});
    ASSERT_EQ(lifted.Code, 0) << lifted.Err;
  }
  EXPECT_EQ(testsupport::DescribeTree(games_), before_);
  EXPECT_NE(show().find("No folders or files are blocked."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EveryMoment, BlockCutShortAt, ::testing::Range<size_t>(0, std::size(kCutCases)));

// A block cut short, and the engine's start that settles it cut short in
// turn: the next start finishes it, and the unblock gives every entry
// exactly its own mode.
TEST_F(BlockCutShort, TheEnginesSettlingCutShortIsFinishedByItsNextStart) {
  ASSERT_TRUE(platform::script::CrashAt("MirrorMode", games_ + "/d20/f30"));
  (void)cmd({"-block-path", kGames});
  // The settling writes the folder's list again whole, after setting the
  // modes the block left to set.
  ASSERT_TRUE(platform::script::CrashAt("SetDaclByHandle", games_));
  {
    Background engine({"-config", settings_, "-db", db(), "-cache-dir", machine_.Root() + "/cache"}, machine_.Root(),
                      machine_.Root() + "/engine-cut.log");
    EXPECT_TRUE(testsupport::Eventually([&] { return engine.Exited(); }, 60)) << engine.Log();
  }
  ASSERT_TRUE(platform::script::ClearFailures());
  EXPECT_NE(show().find("NOT YET (placing it was cut short"), std::string::npos) << show();
  engineStartsAndStops();
  expectAllShut();
  EXPECT_NE(show().find("C:\\Games  users      yes\n"), std::string::npos);
  auto lifted = cmd({"-unblock-path", kGames});
  ASSERT_EQ(lifted.Code, 0) << lifted.Err;
  EXPECT_EQ(testsupport::DescribeTree(games_), before_);
}

// Blocks and unblocks asked for while the engine applies the same rules
// on its own (it sees each change of the settings and brings the machine in
// line too, one apply at a time with the commands): once it is quiet,
// every entry has exactly its own mode again and nothing is recorded.
TEST_F(BlockCutShort, CommandsRacingTheEnginesOwnApplyLeaveEveryModeAsItWas) {
  Background engine({"-config", settings_, "-db", db(), "-cache-dir", machine_.Root() + "/cache"}, machine_.Root(),
                    machine_.Root() + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  for (int i = 0; i < 3; ++i) {
    auto blocked = cmd({"-block-path", kGames});
    ASSERT_EQ(blocked.Code, 0) << blocked.Err;
    auto lifted = cmd({"-unblock-path", kGames});
    ASSERT_EQ(lifted.Code, 0) << lifted.Err;
  }
  auto blocked = cmd({"-block-path", kGames});
  ASSERT_EQ(blocked.Code, 0) << blocked.Err;
  EXPECT_TRUE(testsupport::Eventually([&] { return show().find("C:\\Games  users      yes\n") != std::string::npos; }));
  auto lifted = cmd({"-unblock-path", kGames});
  ASSERT_EQ(lifted.Code, 0) << lifted.Err;
  EXPECT_TRUE(testsupport::Eventually([&] { return testsupport::DescribeTree(games_) == before_; }, 30))
      << engine.Log();
  EXPECT_NE(show().find("No folders or files are blocked."), std::string::npos);
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
  EXPECT_EQ(testsupport::DescribeTree(games_), before_);
}

}  // namespace
}  // namespace brisel::svc
