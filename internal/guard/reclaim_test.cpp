#include "internal/guard/reclaim.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

  Reclaimed r = ReclaimDir(dir_, kOwned);
  ASSERT_TRUE(r.Err) << r.Err.error().Message();
  EXPECT_EQ(r.Changes, (std::vector<std::string>{
                           dir_ + ": restricted to administrators",
                           P("pending-change.json") + ": owner set to Administrators, write access of other accounts taken away",
                       }));
  for (const std::string& path : {dir_, P("settings.json"), P("pending-change.json")}) {
    SCOPED_TRACE(path);
    auto report = Inspect(path);
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->UsersCanWrite);
  }
  EXPECT_FALSE(Inspect(dir_).value().Inherited);

  Reclaimed again = ReclaimDir(dir_, kOwned);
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

    Reclaimed r = ReclaimDir(dir_, kOwned);
    ASSERT_TRUE(r.Err) << r.Err.error().Message();
    EXPECT_EQ(r.Changes, (std::vector<std::string>{"deleted " + link + ", a link Brisel did not make"}));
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

  Reclaimed r = ReclaimDir(link, kOwned);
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
  ASSERT_TRUE(ReclaimDir(dir_, kOwned).Err);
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
    Reclaimed r = ReclaimDir(dir_, kOwned);
    ASSERT_TRUE(r.Err) << r.Err.error().Message();
    std::vector<std::string> want;
    if (c.want_reset) want.push_back(file + ": write access of other accounts taken away");
    EXPECT_EQ(r.Changes, want);
    EXPECT_FALSE(Inspect(file).value().UsersCanWrite);
    EXPECT_TRUE(ReclaimDir(dir_, kOwned).Changes.empty());
  }
}

TEST_F(Reclaim, UnprotectedFolderIsRestricted) {
  // Acceptable entries, but the folder still takes what its parent passes.
  ASSERT_TRUE(platform::SetFileDacl(dir_, DaclOf("(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"), false));
  Reclaimed r = ReclaimDir(dir_, kOwned);
  ASSERT_TRUE(r.Err) << r.Err.error().Message();
  EXPECT_EQ(r.Changes, (std::vector<std::string>{dir_ + ": restricted to administrators"}));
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
  ASSERT_TRUE(platform::script::FailWith("SetFileDacl", 5, P("a.json")));
  Reclaimed r = ReclaimDir(dir_, kOwned);
  ASSERT_TRUE(platform::script::ClearFailures());
  ASSERT_FALSE(r.Err);
  EXPECT_TRUE(r.Err.error().Message().starts_with("restricting " + Quote(P("a.json")) + ": "))
      << r.Err.error().Message();
  EXPECT_EQ(r.Changes, (std::vector<std::string>{P("b.json") + ": write access of other accounts taken away"}));
}

// What is not the engine's is left as it is, and nothing becomes readable
// by anyone who could not read it: another user's file keeps its owner, a
// private file stays private, a link stays; the engine's own files lose
// other accounts' write access only.
TEST_F(Reclaim, OnlyOwnedEntriesChangeAndNothingIsWidened) {
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  Write(P("notes.txt"), "private\n");
  ASSERT_EQ(chmod(P("notes.txt").c_str(), 0600), 0);
  Write(P("alice.txt"), "hers\n");
  ASSERT_EQ(chown(P("alice.txt").c_str(), 1, 1), 0);
  ASSERT_EQ(symlink((outside_ + "/elsewhere").c_str(), P("shortcut").c_str()), 0);
  Write(P("partner-key.json"), "{}\n");
  ASSERT_TRUE(platform::SetFileOwner(P("partner-key.json"), Alice()));
  platform::Acl hers = DaclOf("(A;;FA;;;BA)(A;;FA;;;SY)");
  hers.push_back(platform::Allow(Alice(), platform::rights::kFileAllAccess));
  ASSERT_TRUE(platform::SetFileDacl(P("partner-key.json"), hers, true));
  Write(P("pending-change.json"), "{}\n");
  ASSERT_TRUE(platform::SetFileDacl(P("pending-change.json"), DaclOf("(A;;FA;;;BA)(A;;FA;;;SY)(A;;FA;;;BU)"), true));
  struct stat st;
  ASSERT_EQ(stat(P("alice.txt").c_str(), &st), 0);
  const mode_t aliceMode = st.st_mode & 0777;

  Reclaimed r = ReclaimDir(dir_, kOwned);
  ASSERT_TRUE(r.Err) << r.Err.error().Message();
  EXPECT_FALSE(Inspect(dir_).value().UsersCanWrite);
  ASSERT_EQ(stat(P("notes.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(IsPrivate(P("notes.txt")).value());
  ASSERT_EQ(stat(P("alice.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1u);
  EXPECT_EQ(st.st_mode & 0777, aliceMode);  // her list is kept as her file's own, unchanged
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(P("shortcut"))));
  // The engine's own: taken back, write access of others gone, reading as before.
  EXPECT_TRUE(IsPrivate(P("partner-key.json")).value());
  EXPECT_FALSE(Inspect(P("partner-key.json")).value().UsersCanWrite);
  EXPECT_FALSE(IsPrivate(P("pending-change.json")).value());
  EXPECT_FALSE(Inspect(P("pending-change.json")).value().UsersCanWrite);
  EXPECT_TRUE(ReclaimDir(dir_, kOwned).Changes.empty());
}

}  // namespace
}  // namespace brisel::guard
