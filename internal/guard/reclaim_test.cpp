#include "internal/guard/reclaim.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/platform/file_security.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"

namespace brisel::guard {
namespace {

namespace fs = std::filesystem;

platform::Acl DaclOf(const std::string& sddl) { return *platform::ParseSddl("D:" + sddl).value().dacl; }

// The names the scenarios treat as the engine's own.
const std::vector<std::string> kOwned = {"settings.json", "pending-change.json", "planted", "entry", "a.json",
                                         "b.json", "partner-key.json"};

// An ordinary account of the simulated machine.
platform::Sid Alice() { return platform::LocalAccountSid(1001); }

class Reclaim : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::IsElevated()) GTEST_SKIP() << "reclaiming needs administrator rights";
    dir_ = machine_.Root() + "/ProgramData/Brisel";
    outside_ = machine_.Root() + "/Users/Public";
    ASSERT_TRUE(MakeDirs(dir_));
    ASSERT_TRUE(MakeDirs(outside_));
  }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  static void Write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(WriteFileAtomic(path, text)) << path;
  }
  static std::string Sddl(const std::string& path) {
    auto sd = platform::GetFileSecurity(path);
    EXPECT_TRUE(sd) << path;
    return sd ? platform::ToSddl(*sd) : "";
  }

  platform::ScopedMachine machine_;
  std::string dir_;
  std::string outside_;
};

TEST_F(Reclaim, UserWritableFolderIsReclaimed) {
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  Write(P("settings.json"), "{}\n");
  Write(P("pending-change.json"), "{}\n");
  ASSERT_TRUE(platform::SetFileOwner(P("pending-change.json"), Alice()));
  ASSERT_TRUE(platform::SetFileDacl(P("pending-change.json"), DaclOf("(A;;FA;;;BU)"), false));
  ASSERT_TRUE(Inspect(dir_).value().UsersCanWrite);

  Reclaimed r = ReclaimDir(dir_);
  ASSERT_TRUE(r.Err) << r.Err.error().Message();
  EXPECT_EQ(r.Changes, (std::vector<std::string>{
                           Quote(dir_) + ": restricted to administrators",
                           Quote(P("pending-change.json")) + ": owner set to Administrators, write access of other accounts taken away",
                       }));
  for (const std::string& path : {dir_, P("settings.json"), P("pending-change.json")}) {
    SCOPED_TRACE(path);
    auto report = Inspect(path);
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->UsersCanWrite);
  }
  EXPECT_FALSE(Inspect(dir_).value().Inherited);

  Reclaimed again = ReclaimDir(dir_);
  EXPECT_TRUE(again.Err);
  EXPECT_TRUE(again.Changes.empty()) << JoinStrings(again.Changes, "\n");
}

// Links inside the folder are deleted, never followed: what they point at
// keeps its content and its list.
TEST_F(Reclaim, LinksAreDeletedNotFollowed) {
  struct Case {
    std::string name;
    std::string target;  // outside the folder
    std::function<int(const std::string& target, const std::string& link)> make;
  };
  const Case cases[] = {
      {"symbolic link to a file", outside_ + "/secret.txt",
       [](const std::string& t, const std::string& l) { return symlink(t.c_str(), l.c_str()); }},
      {"junction to a folder", outside_ + "/folder",
       [](const std::string& t, const std::string& l) { return symlink(t.c_str(), l.c_str()); }},
      {"second name of a file elsewhere", outside_ + "/hosts",
       [](const std::string& t, const std::string& l) { return link(t.c_str(), l.c_str()); }},
  };
  ASSERT_TRUE(ProtectDir(dir_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name.starts_with("junction")) {
      ASSERT_TRUE(MakeDirs(c.target));
      Write(c.target + "/inside.txt", "inside\n");
      // Something a followed walk would "repair".
      ASSERT_TRUE(platform::SetFileOwner(c.target + "/inside.txt", Alice()));
      ASSERT_TRUE(platform::SetFileDacl(c.target + "/inside.txt", DaclOf("(A;;FA;;;BU)"), true));
    } else {
      Write(c.target, "untouched\n");
      ASSERT_TRUE(platform::SetFileDacl(c.target, DaclOf("(A;;FA;;;BU)"), true));
    }
    const bool folder = c.name.starts_with("junction");
    const std::string before = Sddl(c.target);
    const std::string inside_before = folder ? Sddl(c.target + "/inside.txt") : "";
    const std::string link = P("planted");
    ASSERT_EQ(c.make(c.target, link), 0);

    Reclaimed r = ReclaimDir(dir_);
    ASSERT_TRUE(r.Err) << r.Err.error().Message();
    EXPECT_EQ(r.Changes, (std::vector<std::string>{"deleted " + Quote(link) + ", a link Brisel did not make"}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(Sddl(c.target), before);
    if (folder) {
      EXPECT_EQ(ReadFile(c.target + "/inside.txt").value_or(""), "inside\n");
      EXPECT_EQ(Sddl(c.target + "/inside.txt"), inside_before);
    } else {
      EXPECT_EQ(ReadFile(c.target).value_or(""), "untouched\n");
    }
  }
}

TEST_F(Reclaim, FolderThatIsALinkIsRefused) {
  const std::string real = outside_ + "/real";
  ASSERT_TRUE(MakeDirs(real));
  Write(real + "/settings.json", "{}\n");
  ASSERT_TRUE(platform::SetFileOwner(real + "/settings.json", Alice()));
  const std::string before = Sddl(real + "/settings.json");
  const std::string link = machine_.Root() + "/ProgramData/Linked";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);

  Reclaimed r = ReclaimDir(link);
  ASSERT_FALSE(r.Err);
  EXPECT_EQ(r.Err.error().Message(), Quote(link) + " is a link, not a directory; refusing to use it");
  EXPECT_TRUE(r.Changes.empty());
  EXPECT_TRUE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(Sddl(real + "/settings.json"), before);
}

// Which lists below the protected folder are left alone and which are reset.
TEST_F(Reclaim, AcceptableListsTable) {
  struct Case {
    std::string name;
    std::string list;  // "" keeps only what the folder passes down; "null" a null list
    bool is_protected;
    bool want_reset;
  };
  const std::string admins = "(A;;FA;;;BA)(A;;FA;;;SY)";
  const Case cases[] = {
      {"inherited from the protected folder only", "", false, false},
      {"Users read and run", admins + "(A;;0x1200a9;;;BU)", true, false},
      {"deny Users write", admins + "(D;;FW;;;BU)", true, false},
      {"TrustedInstaller may write", admins + "(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)", true, false},
      {"Users write", admins + "(A;;FW;;;BU)", true, true},
      {"Users may delete the children", admins + "(A;;0x40;;;BU)", true, true},
      {"Everyone may change the list", admins + "(A;;WD;;;WD)", true, true},
      {"deny SYSTEM", admins + "(D;;FA;;;SY)", true, true},
      {"object entry", admins + "(OA;;0x1;;;BU)", true, true},
      {"null list", "null", false, true},
  };
  ASSERT_TRUE(ProtectDir(dir_));
  ASSERT_TRUE(ReclaimDir(dir_).Err);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = P("entry");
    fs::remove(file);
    Write(file, "x\n");
    if (c.list == "null") {
      ASSERT_TRUE(platform::SetFileNullDacl(file));
    } else if (!c.list.empty()) {
      ASSERT_TRUE(platform::SetFileDacl(file, DaclOf(c.list), c.is_protected));
    }
    Reclaimed r = ReclaimDir(dir_);
    ASSERT_TRUE(r.Err) << r.Err.error().Message();
    std::vector<std::string> want;
    if (c.want_reset) want.push_back(Quote(file) + ": write access of other accounts taken away");
    EXPECT_EQ(r.Changes, want);
    EXPECT_FALSE(Inspect(file).value().UsersCanWrite);
    EXPECT_TRUE(ReclaimDir(dir_).Changes.empty());
  }
}

TEST_F(Reclaim, UnprotectedFolderIsRestricted) {
  // Acceptable entries, but the folder still takes what its parent passes.
  ASSERT_TRUE(platform::SetFileDacl(dir_, DaclOf("(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"), false));
  Reclaimed r = ReclaimDir(dir_);
  ASSERT_TRUE(r.Err) << r.Err.error().Message();
  EXPECT_EQ(r.Changes, (std::vector<std::string>{Quote(dir_) + ": restricted to administrators"}));
  auto report = Inspect(dir_);
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->Inherited);
}

// One entry that cannot be repaired does not stop the walk: the error comes
// back with the repairs that did succeed.
TEST_F(Reclaim, FailureOnOneEntryDoesNotStopTheWalk) {
  ASSERT_TRUE(ProtectDir(dir_));
  for (const std::string name : {"a.json", "b.json"}) {
    Write(P(name), "{}\n");
    ASSERT_TRUE(platform::SetFileDacl(P(name), DaclOf("(A;;FA;;;BU)"), false));
  }
  ASSERT_TRUE(platform::script::FailWith("SetDaclByHandle", 5, P("a.json")));
  Reclaimed r = ReclaimDir(dir_);
  ASSERT_TRUE(platform::script::ClearFailures());
  ASSERT_FALSE(r.Err);
  EXPECT_TRUE(r.Err.error().Message().starts_with("restricting " + Quote(P("a.json")) + ": "))
      << r.Err.error().Message();
  EXPECT_EQ(r.Changes, (std::vector<std::string>{Quote(P("b.json")) + ": write access of other accounts taken away"}));
}

// Fault mended: only the folder and a fixed list of the engine's own names
// directly in it were checked, so what was planted anywhere else in the
// tree stayed. Now every entry is taken back: each link and each second
// name of a file is deleted (what it points at untouched), every other
// entry gets a trusted owner and loses other accounts' write access, and
// nothing becomes readable by anyone who could not read it.
TEST_F(Reclaim, EveryEntryIsTakenBackAndNothingIsWidened) {
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  const std::string target = outside_ + "/elsewhere.txt";
  Write(target, "not Brisel's\n");
  // No list of its own: a change that reached it through a second name
  // would show in its mode.
  ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  const std::string target_sddl = Sddl(target);
  ASSERT_EQ(symlink(target.c_str(), P("planted-link").c_str()), 0);
  ASSERT_EQ(link(target.c_str(), P("extra-name").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), P("brisel.log").c_str()), 0);
  ASSERT_TRUE(MakeDirs(P("lists")));
  ASSERT_EQ(symlink(outside_.c_str(), P("lists/inner-link").c_str()), 0);
  Write(P("lists/1.rules"), "example.com\n");
  Write(P("world.json"), "{}\n");
  ASSERT_EQ(chmod(P("world.json").c_str(), 0666), 0);
  Write(P("notes.txt"), "private\n");
  ASSERT_EQ(chmod(P("notes.txt").c_str(), 0600), 0);
  Write(P("alice.txt"), "hers\n");
  ASSERT_EQ(chown(P("alice.txt").c_str(), 1, 1), 0);
  Write(P("partner-key.json"), "{}\n");
  ASSERT_TRUE(platform::SetFileOwner(P("partner-key.json"), Alice()));
  platform::Acl hers = DaclOf("(A;;FA;;;BA)(A;;FA;;;SY)");
  hers.push_back(platform::Allow(Alice(), platform::rights::kFileAllAccess));
  ASSERT_TRUE(platform::SetFileDacl(P("partner-key.json"), hers, true));
  struct stat st;
  ASSERT_EQ(stat(P("alice.txt").c_str(), &st), 0);
  const mode_t aliceMode = st.st_mode & 0777;

  Reclaimed r = ReclaimDir(dir_);
  ASSERT_TRUE(r.Err) << r.Err.error().Message();
  for (const std::string name : {"brisel.log", "extra-name", "lists/inner-link", "planted-link"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::exists(fs::symlink_status(P(name))));
    EXPECT_NE(std::ranges::find(r.Changes, "deleted " + Quote(P(name)) + ", a link Brisel did not make"), r.Changes.end())
        << JoinStrings(r.Changes, "\n");
  }
  EXPECT_EQ(ReadFile(target).value_or(""), "not Brisel's\n");
  EXPECT_EQ(Sddl(target), target_sddl);
  EXPECT_TRUE(fs::is_directory(outside_));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  for (const std::string& path : {dir_, P("lists"), P("lists/1.rules"), P("world.json"), P("alice.txt"),
                                  P("notes.txt"), P("partner-key.json")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(Inspect(path).value().UsersCanWrite);
    auto sd = platform::GetFileSecurity(path);
    ASSERT_TRUE(sd);
    EXPECT_NE(sd->owner, Alice());
  }
  ASSERT_EQ(stat(P("world.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u) << "no longer writable by others";
  ASSERT_EQ(stat(P("notes.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(IsPrivate(P("notes.txt")).value());
  ASSERT_EQ(stat(P("alice.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "owned by Administrators now";
  EXPECT_EQ(st.st_mode & 0044 & ~aliceMode, 0u) << "nobody reads it who could not before";
  EXPECT_TRUE(IsPrivate(P("partner-key.json")).value());
  EXPECT_EQ(ReadFile(P("lists/1.rules")).value_or(""), "example.com\n");

  Reclaimed again = ReclaimDir(dir_);
  EXPECT_TRUE(again.Err);
  EXPECT_TRUE(again.Changes.empty()) << JoinStrings(again.Changes, "\n");
}

// The walk reaches everything: a tree far deeper than a recursive walk
// would like, a file whose list shuts administrators out (the backup and
// restore privileges are on for the walk, and off again afterwards, as
// they were), and past an entry it cannot open, which is reported while
// the rest is still repaired and nothing below it is touched.
TEST_F(Reclaim, DeepTreesLockedEntriesAndEntriesThatCannotBeOpened) {
  ASSERT_TRUE(ProtectDir(dir_));
  std::string deep = dir_;
  for (int i = 0; i < 200; i++) deep += "/d";
  ASSERT_TRUE(MakeDirs(deep));
  Write(deep + "/open.json", "{}\n");
  ASSERT_TRUE(platform::SetFileDacl(deep + "/open.json", DaclOf("(A;;FA;;;BU)"), false));
  ASSERT_EQ(symlink(outside_.c_str(), (deep + "/link").c_str()), 0);
  // Alice's, and neither the administrators nor the system may even read it.
  Write(P("locked.json"), "{}\n");
  ASSERT_TRUE(platform::SetFileOwner(P("locked.json"), Alice()));
  platform::Acl locked = DaclOf("(D;;FA;;;BA)(D;;FA;;;SY)");
  locked.push_back(platform::Allow(Alice(), platform::rights::kFileAllAccess));
  ASSERT_TRUE(platform::SetFileDacl(P("locked.json"), locked, true));
  // A folder the walk cannot open, and a user-writable file inside it.
  ASSERT_TRUE(MakeDirs(P("shut")));
  Write(P("shut/inside.json"), "{}\n");
  ASSERT_TRUE(platform::SetFileDacl(P("shut/inside.json"), DaclOf("(A;;FA;;;BU)"), false));
  const std::string inside_before = Sddl(P("shut/inside.json"));
  ASSERT_TRUE(platform::script::FailWith("OpenFileHandle", 5, P("shut")));

  ASSERT_TRUE(platform::SetPrivilege(platform::Privilege::kBackup, true));  // on before: stays on
  Reclaimed r = ReclaimDir(dir_);
  ASSERT_TRUE(platform::script::ClearFailures());
  EXPECT_TRUE(platform::PrivilegeEnabled(platform::Privilege::kBackup));
  EXPECT_FALSE(platform::PrivilegeEnabled(platform::Privilege::kRestore)) << "switched on for the walk only";
  ASSERT_TRUE(platform::SetPrivilege(platform::Privilege::kBackup, false));

  ASSERT_FALSE(r.Err);
  EXPECT_TRUE(r.Err.error().Message().starts_with("opening " + Quote(P("shut")) + ": ")) << r.Err.error().Message();
  EXPECT_EQ(r.Changes, (std::vector<std::string>{
                           "deleted " + Quote(deep + "/link") + ", a link Brisel did not make",
                           Quote(deep + "/open.json") + ": write access of other accounts taken away",
                           Quote(P("locked.json")) + ": owner set to Administrators, write access of other accounts taken away",
                       }));
  EXPECT_FALSE(fs::exists(fs::symlink_status(deep + "/link")));
  EXPECT_FALSE(Inspect(deep + "/open.json").value().UsersCanWrite);
  EXPECT_EQ(platform::GetFileSecurity(P("locked.json")).value().owner, LookUpSid(platform::WellKnown::kAdministrators, "").value());
  EXPECT_EQ(Sddl(P("shut/inside.json")), inside_before) << "nothing below what could not be opened";

  Reclaimed again = ReclaimDir(dir_);
  EXPECT_TRUE(again.Err) << again.Err.error().Message();
  EXPECT_EQ(again.Changes, (std::vector<std::string>{Quote(P("shut/inside.json")) + ": write access of other accounts taken away"}));
}

// A folder that is not Brisel's alone (a settings file kept elsewhere):
// only the folder and the named entries change; another user's file keeps
// its owner and a link its place, and a named link is still deleted.
TEST_F(Reclaim, NamedEntriesOnlyInAFolderNotBriselsAlone) {
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  Write(P("notes.txt"), "private\n");
  ASSERT_EQ(chmod(P("notes.txt").c_str(), 0600), 0);
  Write(P("alice.txt"), "hers\n");
  ASSERT_EQ(chown(P("alice.txt").c_str(), 1, 1), 0);
  ASSERT_EQ(symlink((outside_ + "/elsewhere").c_str(), P("shortcut").c_str()), 0);
  ASSERT_EQ(symlink((outside_ + "/elsewhere").c_str(), P("planted").c_str()), 0);
  Write(P("pending-change.json"), "{}\n");
  ASSERT_TRUE(platform::SetFileDacl(P("pending-change.json"), DaclOf("(A;;FA;;;BA)(A;;FA;;;SY)(A;;FA;;;BU)"), true));
  struct stat st;
  ASSERT_EQ(stat(P("alice.txt").c_str(), &st), 0);
  const mode_t aliceMode = st.st_mode & 0777;

  Reclaimed r = ReclaimNamed(dir_, kOwned);
  ASSERT_TRUE(r.Err) << r.Err.error().Message();
  EXPECT_EQ(r.Changes, (std::vector<std::string>{
                           "deleted " + Quote(P("planted")) + ", a link Brisel did not make",
                           Quote(dir_) + ": restricted to administrators",
                           Quote(P("pending-change.json")) + ": write access of other accounts taken away",
                       }));
  EXPECT_FALSE(Inspect(dir_).value().UsersCanWrite);
  EXPECT_TRUE(IsPrivate(P("notes.txt")).value());
  ASSERT_EQ(stat(P("alice.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1u);
  EXPECT_EQ(st.st_mode & 0777, aliceMode);  // her list is kept as her file's own, unchanged
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(P("shortcut"))));
  EXPECT_FALSE(Inspect(P("pending-change.json")).value().UsersCanWrite);
  EXPECT_TRUE(ReclaimNamed(dir_, kOwned).Changes.empty());
}

}  // namespace
}  // namespace brisel::guard
