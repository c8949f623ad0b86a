#include "internal/engineloop/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/config/dnsfallback.h"
#include "internal/config/hardmoment.h"
#include "internal/config/pending.h"
#include "internal/engineloop/alongside.h"
#include "internal/engineloop/testing_host.h"
#include "internal/guard/acl.h"
#include "internal/layout/layout.h"
#include "internal/partner/partner.h"
#include "internal/platform/file_security.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"

namespace brisel::engineloop {
namespace {

using testing::LogCapture;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string Sddl(const std::string& path) {
  auto sd = platform::GetFileSecurity(path);
  return sd ? platform::ToSddl(*sd) : "unreadable";
}

class Protect : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::IsElevated()) GTEST_SKIP() << "setting access lists needs administrator rights";
    dir_ = machine_.Root() + "/ProgramData/Brisel";
    settings_ = dir_ + "/settings.json";
    db_ = dir_ + "/brisel.db";
    ASSERT_TRUE(MakeDirs(dir_));
    ASSERT_TRUE(WriteFileAtomic(settings_, "{}\n"));
  }

  platform::ScopedMachine machine_;
  std::string dir_, settings_, db_;
};

// The machine data folder is Brisel's alone: every link in it is deleted,
// the one where an engine file belongs and any other. A settings file kept
// elsewhere gets its folder and the engine's own names reclaimed only.
TEST_F(Protect, DataDirReclaimedWhenElevated) {
  struct Case {
    std::string name;
    std::string dir;  // under the machine root
    bool wantShortcutGone;
  };
  const Case cases[] = {
      {"the machine data folder", "/ProgramData/Brisel", true},
      {"a folder of the person's choosing", "/Users/Public/Settings", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = machine_.Root() + c.dir;
    const std::string settings = dir + "/settings.json";
    ASSERT_TRUE(MakeDirs(dir));
    ASSERT_TRUE(WriteFileAtomic(settings, "{}\n"));
    LogCapture logs;
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(symlink("/etc/hostname", (dir + "/pending-change.json").c_str()), 0);
    ASSERT_EQ(symlink("/etc/hostname", (dir + "/shortcut").c_str()), 0);
    protectDataDir(settings, true);
    EXPECT_FALSE(guard::Inspect(dir).value().UsersCanWrite);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir + "/pending-change.json")));
    EXPECT_EQ(std::filesystem::is_symlink(std::filesystem::symlink_status(dir + "/shortcut")), !c.wantShortcutGone);
    EXPECT_EQ(logs.Count("the data directory held something only an administrator should be able to change; "
                         "put right"),
              c.wantShortcutGone ? 3 : 2)
        << logs.All();
    const std::string deleted = "deleted " + Quote(dir + "/pending-change.json") + ", a link Brisel did not make";
    EXPECT_TRUE(logs.Has("change=" + Quote(deleted))) << logs.All();
    EXPECT_FALSE(logs.Has("could not fully protect")) << logs.All();
  }
}

TEST_F(Protect, DataDirOnlyWarnedWithoutAdministratorRights) {
  LogCapture logs;
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  protectDataDir(settings_, false);
  EXPECT_EQ(ModeOf(dir_), 0777);
  EXPECT_EQ(logs.Count("the data directory is writable by any user"), 1) << logs.All();
}

TEST_F(Protect, DataDirThatCannotBeFullyProtected) {
  LogCapture logs;
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  ASSERT_TRUE(platform::script::FailWith("SetDaclByHandle", 5, dir_));
  protectDataDir(settings_, true);
  ASSERT_TRUE(platform::script::ClearFailures());
  EXPECT_TRUE(logs.Has("could not fully protect the data directory; a held-back settings change will not be "
                       "applied until this is fixed"))
      << logs.All();
}

TEST_F(Protect, SettingsFileTable) {
  struct Case {
    std::string name;
    bool usersCanWrite;
    bool elevated;
    bool wantChanged;
    std::string wantLog;  // empty: nothing logged
  };
  const Case cases[] = {
      {"writable, elevated", true, true, true, "settings file restricted to administrators"},
      {"writable, not elevated", true, false, false,
       "settings file is writable by any user, and this process cannot change that without administrator rights"},
      {"not writable is left alone, even elevated", false, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    ASSERT_EQ(chmod(settings_.c_str(), c.usersCanWrite ? 0666 : 0644), 0);
    const std::string before = Sddl(settings_);
    protectSettings(settings_, c.elevated);
    EXPECT_EQ(Sddl(settings_) != before, c.wantChanged);
    EXPECT_EQ(guard::Inspect(settings_).value().UsersCanWrite, c.usersCanWrite && !c.wantChanged);
    if (c.wantLog.empty()) {
      EXPECT_TRUE(logs.Lines().empty()) << logs.All();
    } else {
      EXPECT_TRUE(logs.Has(c.wantLog)) << logs.All();
    }
    std::filesystem::remove(settings_);
    ASSERT_TRUE(WriteFileAtomic(settings_, "{}\n"));
  }
}

TEST_F(Protect, LogPrivacyTable) {
  struct Case {
    std::string name;
    std::vector<std::string> files;     // suffixes of the database's files that exist
    std::vector<std::string> private_;  // of those, the ones already private
    bool want;                          // statistics.private
    bool elevated;
    std::string failOp, failOn;         // a scripted failure
    std::vector<std::string> wantPrivate;  // afterwards
    std::string wantLog;                // empty: nothing logged
  };
  const Case cases[] = {
      {"private on without journal files changes the database only", {""}, {}, true, true, "", "", {""},
       "statistics database restricted to administrators"},
      {"all three already private: nothing", {"", "-wal", "-shm"}, {"", "-wal", "-shm"}, true, true, "", "",
       {"", "-wal", "-shm"}, ""},
      {"private off opens them to users", {"", "-wal"}, {"", "-wal"}, false, true, "", "", {},
       "statistics database readable by any user on this machine"},
      {"an unreadable -wal list changes nothing", {"", "-wal", "-shm"}, {}, true, true, "GetFileSecurity", "-wal",
       {}, "could not read the statistics database permissions"},
      {"without administrator rights only a warning", {""}, {}, true, false, "", "", {},
       "changing who can read the statistics database needs administrator rights"},
      {"the first failure stops the rest", {"", "-wal"}, {}, true, true, "SetFileDacl", "", {},
       "could not change who can read the statistics database"},
      {"the tallies' file beside it follows", {"", "-tallies", "-tallies-wal"}, {}, true, true, "", "",
       {"", "-tallies", "-tallies-wal"}, "statistics database restricted to administrators"},
      {"and opens with it", {"", "-tallies", "-tallies-shm"}, {"", "-tallies", "-tallies-shm"}, false, true, "", "",
       {}, "statistics database readable by any user on this machine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* s : {"", "-wal", "-shm", "-tallies", "-tallies-wal", "-tallies-shm"}) {
      std::filesystem::remove(db_ + s);
    }
    for (const std::string& s : c.files) ASSERT_TRUE(WriteFileAtomic(db_ + s, "data"));
    for (const std::string& s : c.private_) ASSERT_TRUE(guard::MakePrivate(db_ + s));
    if (!c.failOp.empty()) {
      ASSERT_TRUE(platform::script::FailWith(c.failOp, 5, db_ + c.failOn));
    }
    LogCapture logs;
    applyLogPrivacy(db_, c.want, c.elevated);
    ASSERT_TRUE(platform::script::ClearFailures());
    for (const std::string& s : c.files) {
      SCOPED_TRACE(s);
      const bool want = std::ranges::find(c.wantPrivate, s) != c.wantPrivate.end();
      EXPECT_EQ(guard::IsPrivate(db_ + s).value(), want);
    }
    if (c.wantLog.empty()) {
      EXPECT_TRUE(logs.Lines().empty()) << logs.All();
    } else {
      EXPECT_TRUE(logs.Has(c.wantLog)) << logs.All();
    }
  }
}

// The folder's protection owns every file the engine writes beside its
// settings, the locks that order the writers included: a file it passed by
// could be left open to any account, and a lock held by another account
// would stop the engine's next change. The settings file is owned whatever
// its name.
TEST(OwnedFiles, EveryFileTheEngineWritesIsOwned) {
  platform::ScopedMachine machine;
  const std::string dir = machine.Root() + "/ProgramData/Brisel";
  const std::string settings = dir + "/chosen.json";
  ASSERT_TRUE(MakeDirs(dir));
  ASSERT_TRUE(saveSettings(settings, config::Default()));
  ASSERT_TRUE(config::WriteDNSFallback(dir, {}));
  ASSERT_TRUE(config::WritePauseLog(dir, {}));
  ASSERT_TRUE(WriteAllowAlso(dir, {{"example.com", {"cdn.example.net"}}}));
  std::set<std::string> written;
  for (const auto& e : std::filesystem::directory_iterator(dir)) written.insert(e.path().filename().string());
  for (const std::string& path :
       {config::PendingPath(settings), partner::KeyPath(settings), partner::ReleasePath(settings)}) {
    written.insert(BaseName(path));
  }
  for (std::string_view name : layout::EngineFolderFiles()) written.emplace(name);
  const std::vector<std::string> owned = ownedFileNames(settings);
  const std::set<std::string> ownedSet(owned.begin(), owned.end());
  EXPECT_EQ(owned.front(), "chosen.json");
  EXPECT_TRUE(written.contains("chosen.json.lock")) << "the settings transaction's lock";
  for (const std::string& name : written) {
    EXPECT_TRUE(ownedSet.contains(name)) << name;
    if (!name.ends_with(".lock")) {
      EXPECT_TRUE(ownedSet.contains(name + ".lock")) << name;
    }
  }
}

}  // namespace
}  // namespace brisel::engineloop
