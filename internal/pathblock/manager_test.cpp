#include "internal/pathblock/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/pathblock/deny.h"
#include "internal/pathblock/machine.h"
#include "internal/platform/file_security.h"
#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"

namespace brisel::pathblock {
namespace {

namespace fs = std::filesystem;
using platform::Sid;
using platform::WellKnown;

Sid known(WellKnown w) { return *platform::WellKnownSid(w); }

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::IsElevated()) GTEST_SKIP() << "blocks are placed and lifted by an elevated process";
    games_ = *platform::ToNativePath(kGames);
    fs::create_directories(games_ + "/Saves");
    snapshot_ = machine_.Root() + "/ProgramData/Brisel/path-snapshot.json";
    fs::create_directories(machine_.Root() + "/ProgramData/Brisel");
  }
  // The DACL part of the folder's descriptor as SDDL, and its protection.
  RecordedDacl dacl(const std::string& native) {
    auto sd = platform::GetFileSecurity(native);
    EXPECT_TRUE(sd) << sd.error().Message();
    return sd ? recordedDacl(*sd) : RecordedDacl{};
  }
  bool standardUserCan(const std::string& native, uint32_t want) {
    auto sd = platform::GetFileSecurity(native);
    return sd && platform::AccessCheck(*sd, platform::StandardUserToken(platform::LocalAccountSid(1234)), want);
  }
  std::vector<Record> records() {
    auto r = Manager(snapshot_).LoadSnapshot();
    return r ? *r : std::vector<Record>{};
  }

  static constexpr const char* kGames = R"(C:\Games)";
  platform::ScopedMachine machine_;
  std::string games_, snapshot_;
};

TEST_F(ManagerTest, BlockForUsersThenEveryoneThenLiftPutsBackTheExactList) {
  struct Case {
    std::string name;
    platform::Acl before;
    bool is_protected;
  };
  const Case cases[] = {
      {"a protected list of one entry", {platform::Allow(known(WellKnown::kUsers), platform::rights::kFileAllAccess)}, true},
      {"an inheriting list", {platform::Allow(known(WellKnown::kAuthenticatedUsers), platform::rights::kFileGenericRead, 3)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::SetFileDacl(games_, c.before, c.is_protected));
    const RecordedDacl original = dacl(games_);
    ASSERT_TRUE(standardUserCan(games_, platform::rights::kFileReadData));
    Manager m(snapshot_);

    ASSERT_TRUE(m.Apply({{kGames, "", ""}})) ;
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].Audience, "users");
    EXPECT_EQ(records()[0].SDDL, original.SDDL);
    EXPECT_EQ(records()[0].Protected, original.Protected);
    EXPECT_FALSE(records()[0].FileID.empty());
    EXPECT_FALSE(standardUserCan(games_, platform::rights::kFileReadData));
    EXPECT_FALSE(standardUserCan(games_ + "/Saves", platform::rights::kFileReadData));  // inherited below
    EXPECT_EQ(DeniedTo(kGames, "users").value_or(false), true);
    EXPECT_EQ(DeniedTo(kGames, "everyone").value_or(true), false);  // "WD" inside the users' entry is a right
    auto sd = platform::GetFileSecurity(games_);
    EXPECT_EQ(sd->dacl->front(), platform::Deny(known(WellKnown::kUsers), 0xD017F, 3));
    EXPECT_EQ(platform::ToSddl(*sd).find("(A;OICI;0x120080;;;OW)") != std::string::npos, true) << platform::ToSddl(*sd);
    ASSERT_TRUE(m.Apply({{kGames, "", ""}}));  // again: nothing changes
    EXPECT_EQ(records().size(), 1u);

    ASSERT_TRUE(m.Apply({{kGames, "everyone", ""}}));
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].SDDL, original.SDDL);
    sd = platform::GetFileSecurity(games_);
    EXPECT_EQ(sd->dacl->front(), platform::Deny(known(WellKnown::kEveryone), 0x1017F, 3));
    EXPECT_EQ(platform::ToSddl(*sd).find(";OW)"), std::string::npos);
    EXPECT_EQ(DeniedTo(kGames, "everyone").value_or(false), true);

    ASSERT_TRUE(m.Apply({}));
    EXPECT_EQ(dacl(games_).SDDL, original.SDDL);
    EXPECT_EQ(dacl(games_).Protected, original.Protected);
    EXPECT_FALSE(fs::exists(snapshot_));
    EXPECT_TRUE(standardUserCan(games_, platform::rights::kFileReadData));
  }
}

TEST_F(ManagerTest, AFolderMadeAgainUnderTheSameNameIsNotGivenTheOldList) {
  Manager m(snapshot_);
  ASSERT_TRUE(m.Apply({{kGames, "", ""}}));
  // Moved away rather than deleted, so the new folder cannot reuse the
  // old one's file number on this file system.
  fs::rename(games_, machine_.Root() + "/Games-old");
  auto gone = m.Inspect();
  ASSERT_TRUE(gone);
  EXPECT_TRUE((*gone)[0].Missing);
  fs::create_directories(games_);
  const RecordedDacl fresh = dacl(games_);
  auto states = m.Inspect();
  ASSERT_TRUE(states);
  EXPECT_TRUE((*states)[0].Replaced);
  int n = -1;
  Status st = m.RestoreAll(&n);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "1 path(s) could not be restored");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(dacl(games_).SDDL, fresh.SDDL);
  EXPECT_EQ(records().size(), 1u);  // kept for when the blocked folder comes back
  ASSERT_TRUE(m.Apply({}));         // Apply keeps it too
  EXPECT_EQ(records().size(), 1u);
  fs::remove_all(games_);
  // The blocked folder lives on, shut, under another name: its record stays.
  EXPECT_FALSE(m.RestoreAll(&n));
  EXPECT_EQ(records().size(), 1u);
  fs::remove_all(machine_.Root() + "/Games-old");
  ASSERT_TRUE(m.RestoreAll(&n));  // a path whose object is gone is settled
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(fs::exists(snapshot_));
}

TEST_F(ManagerTest, ALinkInPlaceOfTheFolderIsRefused) {
  fs::create_symlink(games_ + "/Saves", games_ + "/Link");
  Status st = Manager(snapshot_).Apply({{R"(C:\Games\Link)", "", ""}});
  ASSERT_FALSE(st);
  const pathrules::ErrRefused* r = As<pathrules::ErrRefused>(st.error());
  ASSERT_NE(r, nullptr) << st.error().Message();
  EXPECT_EQ(r->Reason,
            "it is a junction or a link, and its permissions would be changed on whatever it points at; block "
            "the folder it leads to instead");
  EXPECT_FALSE(fs::exists(snapshot_));
}

TEST_F(ManagerTest, ARecordWrittenBeforeACrashStillHoldsTheOriginalList) {
  ASSERT_TRUE(platform::SetFileDacl(games_, {platform::Allow(known(WellKnown::kUsers), platform::rights::kFileAllAccess, 3)}, true));
  const RecordedDacl original = dacl(games_);
  auto id = identityOf(kGames);
  ASSERT_TRUE(id);
  // What a process that died after saving the record, before the deny, leaves.
  ASSERT_TRUE(WriteFileAtomic(snapshot_, fmt::format(R"({{"records":[{{"path":"C:\\Games","audience":"users",)"
                                                     R"("sddl":"{}","protected":{},"blocked_at":"2026-12-14T09:30:00Z","file_id":"{}"}}]}})",
                                                     original.SDDL, original.Protected, id->ID)));
  Manager m(snapshot_);
  ASSERT_TRUE(m.Apply({{kGames, "", ""}}));
  EXPECT_TRUE(DeniedTo(kGames, "users").value_or(false));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].SDDL, original.SDDL);
  int n = 0;
  ASSERT_TRUE(m.RestoreAll(&n));
  EXPECT_EQ(dacl(games_).SDDL, original.SDDL);
}

// Faults mended: each test below failed before its fix.

// A folder whose list came from nowhere (no list of its own, none passed
// down) recorded a list that passes nothing down, so lifting its block
// left everything in it with an empty list: denied to all.
TEST_F(ManagerTest, LiftingABlockGivesTheContentsOfAFolderWithoutAListTheirAccessBack) {
  struct Item {
    std::string path;
    bool dir;
    mode_t mode;
  };
  const Item items[] = {{games_ + "/Saves", true, 0755}, {games_ + "/Saves/slot1.sav", false, 0644},
                        {games_ + "/diary.txt", false, 0600}, {games_ + "/Private", true, 0700}};
  for (const Item& i : items) {
    if (i.dir) fs::create_directories(i.path);
    else std::ofstream(i.path) << "x";
    ASSERT_EQ(chmod(i.path.c_str(), i.mode), 0);
  }
  struct Seen {
    std::string sddl;
    mode_t mode = 0;
    bool userReads = false;
    bool operator==(const Seen&) const = default;
  };
  auto seen = [&](const std::string& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return Seen{dacl(p).SDDL, st.st_mode & 07777, standardUserCan(p, platform::rights::kFileReadData)};
  };
  std::vector<Seen> before;
  for (const Item& i : items) before.push_back(seen(i.path));
  ASSERT_TRUE(before[0].userReads && before[1].userReads && !before[2].userReads);
  for (const char* audience : {"users", "everyone"}) {
    SCOPED_TRACE(audience);
    Manager m(snapshot_);
    ASSERT_TRUE(m.Apply({{kGames, audience, ""}}));
    EXPECT_FALSE(standardUserCan(games_ + "/Saves", platform::rights::kFileReadData));
    EXPECT_FALSE(standardUserCan(games_ + "/Saves/slot1.sav", platform::rights::kFileReadData));
    ASSERT_TRUE(m.Apply({}));
    for (size_t n = 0; n < std::size(items); n++) EXPECT_EQ(seen(items[n].path), before[n]) << items[n].path;
  }
}

TEST_F(ManagerTest, ARecordThatCannotBeSavedLeavesTheFolderUnblocked) {
  const RecordedDacl original = dacl(games_);
  const std::string blocker = machine_.Root() + "/not-a-folder";
  std::ofstream(blocker) << "x";
  Status st = Manager(blocker + "/path-snapshot.json").Apply({{kGames, "", ""}});
  ASSERT_FALSE(st);
  EXPECT_EQ(dacl(games_).SDDL, original.SDDL);  // no block without its record

  // A deny that fails takes its record away again, so a later block records
  // the list from before, not a blocked one.
  ASSERT_TRUE(platform::script::FailWith("SetDaclByHandle", 5, games_));
  Manager m(snapshot_);
  ASSERT_FALSE(m.Apply({{kGames, "", ""}}));
  EXPECT_TRUE(records().empty());
  ASSERT_TRUE(m.Apply({{kGames, "", ""}}));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].SDDL, original.SDDL);
}

TEST_F(ManagerTest, AnElevatedRestoreTakesNoRecordFromAFileStandardUsersCanChange) {
  const RecordedDacl original = dacl(games_);
  auto id = identityOf(kGames);
  const std::string planted = fmt::format(
      R"x({{"records":[{{"path":"C:\\Games","audience":"users","sddl":"D:P(A;OICI;FA;;;WD)","protected":true,)x"
      R"("blocked_at":"2026-12-14T09:30:00Z","file_id":"{}"}}]}})",
      id->ID);
  struct Case {
    std::string name;
    mode_t mode;
    uid_t owner;
  };
  const Case cases[] = {
      {"writable by everybody", 0666, 0},
      {"a standard user's own file", 0644, 1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileAtomic(snapshot_, planted, WriteOptions{.mode = c.mode}));
    ASSERT_EQ(::chown(snapshot_.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    int n = -1;
    Status st = Manager(snapshot_).RestoreAll(&n);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Message().find("can be changed without administrator rights"), std::string::npos)
        << st.error().Message();
    EXPECT_FALSE(Manager(snapshot_).Apply({}));
    EXPECT_EQ(dacl(games_).SDDL, original.SDDL);
  }
}

TEST_F(ManagerTest, TheRefusedFoldersComeFromTheKnownFoldersNotTheEnvironment) {
  ::setenv("SystemRoot", R"(C:\Elsewhere)", 1);
  ::setenv("windir", R"(C:\Elsewhere)", 1);
  ::setenv("ProgramData", R"(C:\Elsewhere)", 1);
  fs::create_directories(*platform::ToNativePath(R"(C:\Windows\Temp)"));
  Status st = Check(R"(C:\Windows\Temp)");
  ::unsetenv("SystemRoot");
  ::unsetenv("windir");
  ::unsetenv("ProgramData");
  ASSERT_FALSE(st);
  EXPECT_EQ(As<pathrules::ErrRefused>(st.error())->Reason, R"(it is inside C:\Windows)");
  // A machine that cannot say where its Windows folder is blocks nothing.
  ASSERT_TRUE(platform::script::FailWith("KnownFolder", 2, R"(C:\Windows)"));
  Status unknown = Check(kGames);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message().rfind("cannot tell which folders may never be blocked", 0), 0u);
}

TEST_F(ManagerTest, ARestoreLeavesTheRestorePrivilegeAsItFoundIt) {
  for (bool was_on : {true, false}) {
    SCOPED_TRACE(was_on ? "on before" : "off before");
    ASSERT_TRUE(platform::SetPrivilege(platform::Privilege::kRestore, was_on));
    bool on_inside = false;
    ASSERT_TRUE(withRestorePrivilege([&]() -> Status {
      on_inside = platform::PrivilegeEnabled(platform::Privilege::kRestore);
      return Ok();
    }));
    EXPECT_TRUE(on_inside);
    EXPECT_EQ(platform::PrivilegeEnabled(platform::Privilege::kRestore), was_on);
  }
  ASSERT_TRUE(platform::SetPrivilege(platform::Privilege::kRestore, false));
}

TEST(ParseAudience, Cases) {
  struct Case {
    std::string name, input, want;
  };
  const Case cases[] = {
      {"everyone with a blank", "Everyone ", "everyone"},
      {"empty", "", "users"},
      {"users", "users", "users"},
      {"admins", "admins", "unknown audience \"admins\": want users or everyone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseAudience(c.input);
    EXPECT_EQ(got ? *got : got.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace brisel::pathblock
