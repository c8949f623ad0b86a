#include "internal/guard/acl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/file_security.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::guard {
namespace {

namespace fs = std::filesystem;
using platform::Acl;

Acl List(const std::string& sddl) { return *platform::ParseSddl("D:" + sddl).value().dacl; }

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = machine_.Root() + "/data";
    ASSERT_TRUE(MakeDirs(dir_));
  }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }

  platform::ScopedMachine machine_;
  std::string dir_;
};

// Which lists let a standard user write: rights that reach such a user
// through any group they hold count, deny entries taken in order.
TEST_F(Guard, InspectAccessCheckTable) {
  if (!platform::IsElevated()) GTEST_SKIP() << "setting these lists needs administrator rights";
  struct Case {
    std::string name;
    std::string parent;  // inheritable list on the folder above, "" for none
    std::string list;
    bool is_protected;
    bool want_write, want_inherited;
  };
  const std::string admins = "(A;;FA;;;BA)(A;;FA;;;SY)";
  const Case cases[] = {
      {"administrators only", "", admins, true, false, false},
      {"Users read and run", "", admins + "(A;;GRGX;;;BU)", true, false, false},
      {"Users write", "", admins + "(A;;GW;;;BU)", true, true, false},
      {"Everyone write", "", admins + "(A;;GW;;;WD)", true, true, false},
      {"Authenticated Users write", "", admins + "(A;;0x2;;;AU)", true, true, false},
      {"INTERACTIVE append", "", admins + "(A;;0x4;;;IU)", true, true, false},
      {"Everyone may change the list", "", admins + "(A;;WD;;;WD)", true, true, false},
      {"Everyone may delete", "", admins + "(A;;SD;;;WD)", true, true, false},
      {"delete child alone is not write", "", admins + "(A;;0x40;;;WD)", true, false, false},
      {"read control alone is not write", "", admins + "(A;;RC;;;BU)", true, false, false},
      {"deny before allow", "", "(D;;GW;;;BU)(A;;GW;;;BU)", true, false, false},
      {"deny through Everyone before allow for Users", "", "(D;;FW;;;WD)(A;;FW;;;BU)", true, false, false},
      {"allow before deny", "", "(A;;GW;;;BU)(D;;GW;;;BU)", true, true, false},
      {"inherit-only write does not apply", "", admins + "(A;OICIIO;GA;;;BU)", true, false, false},
      {"SERVICE is not a standard user", "", admins + "(A;;GA;;;SU)", true, false, false},
      {"unprotected inherits", "", admins, false, false, true},
      {"Everyone write inherited from the folder", "(A;OICI;GA;;;WD)", admins, false, true, true},
      {"protected list ignores the folder", "(A;OICI;GA;;;WD)", admins, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = P("case");
    fs::remove_all(folder);
    ASSERT_TRUE(MakeDirs(folder));
    if (!c.parent.empty()) {
      ASSERT_TRUE(platform::SetFileDacl(folder, List(c.parent), true));
    }
    std::string target = folder + "/target";
    ASSERT_TRUE(MakeDirs(target));
    ASSERT_TRUE(platform::SetFileDacl(target, List(c.list), c.is_protected));
    auto report = Inspect(target);
    ASSERT_TRUE(report) << report.error().Message();
    EXPECT_EQ(report->Path, target);
    EXPECT_TRUE(report->Exists);
    EXPECT_EQ(report->UsersCanWrite, c.want_write);
    EXPECT_EQ(report->Inherited, c.want_inherited);
  }
}

TEST_F(Guard, InspectSpecialCases) {
  auto missing = Inspect(P("missing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Path, P("missing"));
  EXPECT_FALSE(missing->Exists);
  EXPECT_FALSE(missing->UsersCanWrite);

  std::string f = P("open");
  ASSERT_TRUE(WriteFileAtomic(f, "x"));
  ASSERT_TRUE(platform::SetFileNullDacl(f));
  auto null_list = Inspect(f);
  ASSERT_TRUE(null_list);
  EXPECT_TRUE(null_list->UsersCanWrite);
  EXPECT_TRUE(null_list->Inherited);

  ASSERT_TRUE(platform::script::FailWith("GetFileSecurity", platform::kErrorAccessDenied, f));
  auto failed = Inspect(f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "reading the access list of " + Quote(f) + ": Access is denied.");
  ASSERT_NE(As<AccessReport>(failed.error()), nullptr);
  EXPECT_TRUE(As<AccessReport>(failed.error())->Exists);
}

TEST_F(Guard, ProtectAndMakePrivate) {
  if (!platform::IsElevated()) GTEST_SKIP() << "setting these lists needs administrator rights";
  std::string f = P("settings.json");
  ASSERT_TRUE(WriteFileAtomic(f, "{}", {.mode = 0666}));
  ::chmod(f.c_str(), 0666);
  EXPECT_TRUE(Inspect(f)->UsersCanWrite) << "a world-writable file before";
  ASSERT_TRUE(Protect(f));
  auto report = Inspect(f);
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->UsersCanWrite);
  EXPECT_FALSE(report->Inherited);
  auto sd = platform::GetFileSecurity(f);
  ASSERT_TRUE(sd);
  sd->owner.reset();
  EXPECT_EQ(platform::ToSddl(*sd), "D:PAI(A;;GA;;;BA)(A;;GA;;;SY)(A;;GRGX;;;BU)(A;;0x0;;;OW)");
  EXPECT_FALSE(IsPrivate(f).value()) << "Users may read a protected file";
  if (geteuid() == 0) {
    EXPECT_EQ(ModeOf(f), 0644);
  }

  ASSERT_TRUE(MakePrivate(f));
  EXPECT_TRUE(IsPrivate(f).value());
  EXPECT_FALSE(Inspect(f)->UsersCanWrite);
  if (geteuid() == 0) {
    EXPECT_EQ(ModeOf(f), 0600);
  }

  // Read rights through Everyone make a file readable by ordinary users.
  ASSERT_TRUE(platform::SetFileDacl(f, List("(A;;GA;;;BA)(A;;GR;;;WD)"), true));
  EXPECT_FALSE(IsPrivate(f).value());
  ASSERT_TRUE(platform::SetFileDacl(f, List("(D;;FR;;;AU)(A;;GA;;;BA)(A;;GR;;;BU)"), true));
  EXPECT_TRUE(IsPrivate(f).value()) << "denied before it is granted";
  EXPECT_FALSE(IsPrivate(P("missing")).value());
}

TEST_F(Guard, ProtectDirPassesTheListDown) {
  if (!platform::IsElevated()) GTEST_SKIP() << "setting these lists needs administrator rights";
  std::string sub = P("Brisel");
  ASSERT_TRUE(MakeDirs(sub));
  ASSERT_TRUE(WriteFileAtomic(sub + "/settings.json", "{}", {.mode = 0666}));
  ::chmod((sub + "/settings.json").c_str(), 0666);
  ::chmod(sub.c_str(), 0777);
  EXPECT_TRUE(Inspect(sub)->UsersCanWrite);
  ASSERT_TRUE(ProtectDir(sub));
  EXPECT_FALSE(Inspect(sub)->UsersCanWrite);
  EXPECT_FALSE(Inspect(sub)->Inherited);
  auto file = Inspect(sub + "/settings.json");
  EXPECT_FALSE(file->UsersCanWrite) << "the file inherits the protective list";
  EXPECT_TRUE(file->Inherited);
}

TEST_F(Guard, ProtectErrors) {
  struct Case {
    std::string name;
    std::function<Status()> call;
    std::string want;
  };
  std::string file = P("file");
  ASSERT_TRUE(WriteFileAtomic(file, "x"));
  const Case cases[] = {
      {"Protect of a missing path", [&] { return Protect(P("missing")); },
       "protecting " + Quote(P("missing")) + ": The system cannot find the file specified."},
      {"ProtectDir of a missing path", [&] { return ProtectDir(P("missing")); },
       "protecting " + Quote(P("missing")) + ": The system cannot find the file specified."},
      {"ProtectDir of a file", [&] { return ProtectDir(file); }, "protecting " + Quote(file) + ": not a directory"},
      {"MakePrivate of a missing path", [&] { return MakePrivate(P("missing")); },
       "making " + Quote(P("missing")) + " private: The system cannot find the file specified."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = c.call();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
  }
  ASSERT_TRUE(platform::script::FailWith("SetFileDacl", platform::kErrorAccessDenied, file));
  Status st = Protect(file);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "applying the access list to " + Quote(file) + ": Access is denied.");
  EXPECT_TRUE(platform::IsWinError(st.error(), platform::kErrorAccessDenied));
}

TEST_F(Guard, WriteSecretCreatesAPrivateFile) {
  std::string f = P("web-filter-ca.key");
  ASSERT_TRUE(WriteSecret(f, "private key"));
  EXPECT_EQ(ReadFile(f).value(), "private key");
  EXPECT_TRUE(IsPrivate(f).value());
  auto sd = platform::GetFileSecurity(f);
  ASSERT_TRUE(sd);
  EXPECT_TRUE(sd->Protected());
  if (geteuid() == 0) {
    EXPECT_EQ(ModeOf(f), 0600);
  }
}

TEST_F(Guard, WriteSecretRefusesWhatExists) {
  std::string elsewhere = P("elsewhere");
  struct Case {
    std::string name;
    std::function<void(const std::string&)> plant;
  };
  const Case cases[] = {
      {"an existing file", [](const std::string& p) { ASSERT_TRUE(WriteFileAtomic(p, "old")); }},
      {"a link to a file", [&](const std::string& p) {
         ASSERT_TRUE(WriteFileAtomic(elsewhere, "old"));
         ASSERT_EQ(::symlink(elsewhere.c_str(), p.c_str()), 0);
       }},
      {"a dangling link", [&](const std::string& p) { ASSERT_EQ(::symlink(elsewhere.c_str(), p.c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = P("secret");
    fs::remove(p);
    fs::remove(elsewhere);
    c.plant(p);
    const bool had = FileExists(elsewhere);
    Status st = WriteSecret(p, "new");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "creating " + Quote(p) + ": The file exists.");
    EXPECT_EQ(FileExists(elsewhere), had) << "nothing created through the link";
    if (fs::is_symlink(p)) {
      EXPECT_EQ(fs::read_symlink(p), elsewhere) << "the link is left as it was";
    } else {
      EXPECT_EQ(ReadFile(p).value(), "old");
    }
    if (had) {
      EXPECT_EQ(ReadFile(elsewhere).value(), "old");
    }
  }
}

TEST_F(Guard, WriteSecretRemovesAPartFile) {
  std::string f = P("secret");
  ASSERT_TRUE(platform::script::FailWith("FileWrite", platform::kErrorDiskFull, f));
  Status st = WriteSecret(f, "data");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "writing " + Quote(f) + ": There is not enough space on the disk.");
  EXPECT_FALSE(FileExists(f));
}

// The temporary is given the secret list before the rename, and a link
// planted where an older writer put its temporary is neither followed nor
// taken for ours.
TEST_F(Guard, ReplaceSecretIsPrivateAndIgnoresAPlantedLink) {
  std::string f = P("site-ages.json"), victim = P("victim");
  ASSERT_TRUE(WriteFileAtomic(victim, "victim"));
  ASSERT_TRUE(WriteFileAtomic(f, "old"));
  ASSERT_EQ(::symlink(victim.c_str(), (f + ".tmp").c_str()), 0);
  ASSERT_TRUE(ReplaceSecret(f, "new"));
  EXPECT_EQ(ReadFile(f).value(), "new");
  EXPECT_EQ(ReadFile(victim).value(), "victim");
  EXPECT_EQ(fs::read_symlink(f + ".tmp"), victim) << "the link is not ours to remove";
  EXPECT_TRUE(IsPrivate(f).value()) << "the list follows the rename";
  if (geteuid() == 0) {
    EXPECT_EQ(ModeOf(f), 0600);
  }
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 3u) << "no temporary is left behind";
}

}  // namespace
}  // namespace brisel::guard
