#include "internal/platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

TEST(Folders, WindowsToNative) {
  ScopedMachine m;
  ASSERT_TRUE(MakeDirs(m.Root() + "/ProgramData/Brisel"));
  const std::string r = m.Root();
  struct Case {
    std::string name, input, want;
  };
  const Case cases[] = {
      {"drive C", "C:\\ProgramData\\Brisel", r + "/ProgramData/Brisel"},
      {"drive root", "C:\\", r},
      {"lower-case drive", "c:\\x", r + "/x"},
      {"letter case matched to what exists", "C:\\PROGRAMDATA\\brisel\\settings.json",
       r + "/ProgramData/Brisel/settings.json"},
      {"forward slashes", "C:/ProgramData/Brisel", r + "/ProgramData/Brisel"},
      {"rooted without drive", "\\Windows\\System32", r + "/Windows/System32"},
      {"dots resolved", "C:\\a\\.\\b\\..\\c", r + "/a/c"},
      {"dot-dot stops at the root", "C:\\..\\..\\x", r + "/x"},
      {"repeated separators", "C:\\\\a\\\\b\\", r + "/a/b"},
      {"long path prefix", "\\\\?\\C:\\a", r + "/a"},
      {"other drive", "D:\\data", r + "/Drives/D/data"},
      {"drive Z is the real root", "Z:\\etc\\hosts", "/etc/hosts"},
      {"relative stays relative", "lists\\a.rules", "lists/a.rules"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = ToNativePath(c.input);
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(*p, c.want);
  }
  EXPECT_TRUE(IsWinError(ToNativePath("\\\\server\\share").error(), 53));
  EXPECT_TRUE(IsWinError(ToNativePath("").error(), kErrorPathNotFound));
}

TEST(Folders, NativeToWindows) {
  ScopedMachine m;
  const std::string r = m.Root();
  struct Case {
    std::string name, input, want;
  };
  const Case cases[] = {
      {"under the root", r + "/ProgramData/Brisel/settings.json", "C:\\ProgramData\\Brisel\\settings.json"},
      {"the root itself", r, "C:\\"},
      {"other drive", r + "/Drives/D/x", "D:\\x"},
      {"a folder merely named Drives", r + "/Drives/data", "C:\\Drives\\data"},
      {"outside the machine", "/etc/hosts", "Z:\\etc\\hosts"},
      {"a sibling of the root is outside", r + "-other/x", "Z:" + ReplaceAll(r + "-other/x", "/", "\\")},
      {"relative", "a/b", "a\\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToWindowsPath(c.input), c.want);
  }
}

TEST(Folders, KnownFoldersExistUnderTheRoot) {
  ScopedMachine m;
  const std::string user = CurrentUserName();
  struct Case {
    KnownFolder folder;
    std::string text;
  };
  const Case cases[] = {
      {KnownFolder::kProgramData, "C:\\ProgramData"},
      {KnownFolder::kRoamingAppData, "C:\\Users\\" + user + "\\AppData\\Roaming"},
      {KnownFolder::kLocalAppData, "C:\\Users\\" + user + "\\AppData\\Local"},
      {KnownFolder::kDesktop, "C:\\Users\\" + user + "\\Desktop"},
      {KnownFolder::kTemp, "C:\\Users\\" + user + "\\AppData\\Local\\Temp"},
      {KnownFolder::kSystem, "C:\\Windows\\System32"},
      {KnownFolder::kProgramFiles, "C:\\Program Files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KnownFolderText(c.folder).value(), c.text);
    auto path = KnownFolderPath(c.folder);
    ASSERT_TRUE(path) << path.error().Message();
    EXPECT_EQ(ToWindowsPath(*path), c.text);
    struct stat st;
    ASSERT_EQ(stat(path->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
}

TEST(Folders, ScriptedFailure) {
  ScopedMachine m;
  ASSERT_TRUE(script::FailWith("KnownFolder", kErrorAccessDenied, "C:\\ProgramData", 2));
  EXPECT_TRUE(KnownFolderPath(KnownFolder::kRoamingAppData)) << "another folder is unaffected";
  EXPECT_TRUE(IsWinError(KnownFolderPath(KnownFolder::kProgramData).error(), kErrorAccessDenied));
  EXPECT_TRUE(IsWinError(KnownFolderText(KnownFolder::kProgramData).error(), kErrorAccessDenied));
  EXPECT_TRUE(KnownFolderPath(KnownFolder::kProgramData)) << "failed twice as scripted, then works";
  ASSERT_TRUE(script::FailWith("KnownFolder", kErrorFileNotFound, "", -1));
  EXPECT_FALSE(KnownFolderPath(KnownFolder::kDesktop));
  EXPECT_FALSE(KnownFolderPath(KnownFolder::kDesktop));
  ASSERT_TRUE(script::ClearFailures());
  EXPECT_TRUE(KnownFolderPath(KnownFolder::kDesktop));
}

TEST(Folders, Environment) {
  ScopedMachine m;
  const std::string profile = "C:\\Users\\" + CurrentUserName();
  struct Case {
    std::string name, want;
  };
  const Case cases[] = {
      {"SystemRoot", "C:\\Windows"},
      {"windir", "C:\\Windows"},
      {"WINDIR", "C:\\Windows"},
      {"ProgramData", "C:\\ProgramData"},
      {"ProgramFiles", "C:\\Program Files"},
      {"ProgramW6432", "C:\\Program Files"},
      {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
      {"USERPROFILE", profile},
      {"PUBLIC", "C:\\Users\\Public"},
      {"SystemDrive", "C:"},
      {"LOCALAPPDATA", profile + "\\AppData\\Local"},
      {"APPDATA", profile + "\\AppData\\Roaming"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Getenv(c.name), c.want);
  }
  EXPECT_EQ(Getenv("NO_SUCH_VARIABLE"), std::nullopt);
  EXPECT_EQ(ToNativePath(*Getenv("ProgramData")).value(), m.Root() + "/ProgramData");
}

TEST(Token, ElevationIsTheRealUid) {
  EXPECT_EQ(IsElevated(), geteuid() == 0);
  EXPECT_EQ(IsAdministratorsMember().value(), geteuid() == 0);
  auto account = CurrentAccount();
  ASSERT_TRUE(account);
  auto token = ProcessToken();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->user, account->sid);
  EXPECT_EQ(token->Holds(WellKnownSid(WellKnown::kAdministrators).value()), IsElevated());
  EXPECT_TRUE(token->Holds(WellKnownSid(WellKnown::kUsers).value()));
}

TEST(Token, ScriptedAccountFailure) {
  ScopedMachine m;
  ASSERT_TRUE(script::FailWith("CurrentAccount", kErrorAccessDenied));
  EXPECT_TRUE(IsWinError(CurrentAccount().error(), kErrorAccessDenied));
  EXPECT_TRUE(CurrentAccount());
}

}  // namespace
}  // namespace brisel::platform
