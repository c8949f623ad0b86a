#include "internal/platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"
#include "internal/testsupport/children.h"

namespace brisel::platform {
namespace {

constexpr uint32_t kRW = key_access::kRead | key_access::kWrite;

// The Windows code of a result: 0 for success.
template <class T>
uint32_t CodeOf(const Result<T>& r) {
  return r ? 0 : WinErrorCode(r.error());
}

TEST(Registry, OperationsAndTheirCodes) {
  ScopedMachine m;
  auto key = CreateKey(RegRoot::kLocalMachine, R"(SOFTWARE\Brisel\Deep\Er)", kRW);
  ASSERT_TRUE(key) << key.error().Message();
  auto ro = OpenKey(RegRoot::kLocalMachine, R"(software\BRISEL\deep\er)", key_access::kQueryValue);
  ASSERT_TRUE(ro) << ro.error().Message();
  auto parent = OpenKey(RegRoot::kLocalMachine, R"(SOFTWARE\Brisel)", kRW | rights::kDelete);
  ASSERT_TRUE(parent);
  ASSERT_TRUE(key->SetValue("Name", RegValue::Sz("x")));
  ASSERT_TRUE(key->SetValue("Count", RegValue::Dword(7)));

  struct Case {
    std::string name;
    std::function<uint32_t()> op;
    uint32_t want;
  };
  std::vector<Case> cases = {
      {"open missing key", [] { return CodeOf(OpenKey(RegRoot::kLocalMachine, R"(SOFTWARE\Nope)", key_access::kRead)); }, 2},
      {"open below missing parent", [] { return CodeOf(OpenKey(RegRoot::kLocalMachine, R"(SOFTWARE\Nope\A)", key_access::kRead)); }, 2},
      {"read missing value", [&] { return CodeOf(key->QueryValue("Missing")); }, 2},
      {"read value", [&] { return CodeOf(key->GetString("name")); }, 0},
      {"string read of a dword", [&] { return CodeOf(key->GetString("Count")); }, kErrorUnsupportedType},
      {"dword read of a string", [&] { return CodeOf(key->GetDword("Name")); }, kErrorUnsupportedType},
      {"write through read-only handle", [&] { return CodeOf(ro->SetValue("A", RegValue::Dword(1))); }, 5},
      {"enumerate without the right", [&] { return CodeOf(ro->SubKeyNames()); }, 5},
      {"delete missing value", [&] { return CodeOf(key->DeleteValue("Missing")); }, 2},
      {"delete key with children", [] { return CodeOf(DeleteKey(RegRoot::kLocalMachine, R"(SOFTWARE\Brisel\Deep)")); }, 5},
      {"delete missing key", [&] { return CodeOf(parent->DeleteSubKey("Nope")); }, 2},
      {"create under HKEY_USERS itself", [] { return CodeOf(CreateKey(RegRoot::kUsers, "NewHive", kRW)); }, 5},
      {"open unknown hive", [] { return CodeOf(OpenKey(RegRoot::kUsers, R"(S-1-5-21-9-9-9-1234\Software)", key_access::kRead)); }, 2},
      {"load without privileges", [] { return CodeOf(LoadHive("Offline", R"(C:\Users\bob\NTUSER.DAT)")); }, kErrorPrivilegeNotHeld},
      {"unload without privileges", [] { return CodeOf(UnloadHive("Offline")); }, kErrorPrivilegeNotHeld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.op(), c.want);
  }
  // An emptied key can go; its handle then reports the deletion.
  ASSERT_TRUE(DeleteKey(RegRoot::kLocalMachine, R"(SOFTWARE\Brisel\Deep\Er)"));
  EXPECT_EQ(CodeOf(key->QueryValue("Name")), kErrorKeyDeleted);
  key->Close();
  EXPECT_EQ(CodeOf(key->QueryValue("Name")), kErrorInvalidHandle);
}

TEST(Registry, TypedValuesRoundTripAndList) {
  ScopedMachine m;
  auto key = CreateKey(RegRoot::kCurrentUser, R"(Software\Brisel)", kRW);
  ASSERT_TRUE(key) << key.error().Message();
  struct Case {
    std::string name;
    RegValue value;
  };
  const std::vector<Case> cases = {
      {"sz", RegValue::Sz("C:\\Program Files\\Brisel")},
      {"expand", RegValue::ExpandSz("%SystemRoot%\\x")},
      {"dword", RegValue::Dword(0xfffffffe)},
      {"qword", RegValue::Qword(0x1234567890abcdefull)},
      {"multi", RegValue::MultiSz({"a", "", "c"})},
      {"binary", RegValue::Binary(std::string("\x00\x01\xff", 3))},
      {"", RegValue::Sz("the default value")},
  };
  for (const Case& c : cases) ASSERT_TRUE(key->SetValue(c.name, c.value));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = key->QueryValue(c.name);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.value);
  }
  ASSERT_TRUE(key->SetValue("DWORD", RegValue::Dword(3)));  // replaces "dword", keeping its case
  EXPECT_EQ(*key->GetDword("dword"), 3u);
  ASSERT_TRUE(key->CreateSubKey("Child", kRW));
  auto info = key->Info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->values, cases.size());
  EXPECT_EQ(info->subkeys, 1u);
  EXPECT_EQ(*key->SubKeyNames(), std::vector<std::string>{"Child"});
  EXPECT_EQ(key->ValueNames()->front(), "sz");
  // HKEY_CURRENT_USER is the account's own hive under HKEY_USERS.
  auto account = CurrentAccount();
  ASSERT_TRUE(account);
  auto same = OpenKey(RegRoot::kUsers, account->sid.String() + R"(\Software\Brisel)", key_access::kRead);
  ASSERT_TRUE(same) << same.error().Message();
  EXPECT_EQ(*same->GetString("sz"), "C:\\Program Files\\Brisel");
  auto users = OpenKey(RegRoot::kUsers, "", key_access::kRead);
  ASSERT_TRUE(users);
  EXPECT_EQ(*users->SubKeyNames(), std::vector<std::string>{account->sid.String()});
}

TEST(Registry, TwoProcessesWritingOneHiveLoseNothing) {
  ScopedMachine m;
  ASSERT_TRUE(CreateKey(RegRoot::kLocalMachine, R"(SOFTWARE\Race)", kRW));
  constexpr int kPerChild = 40;
  EXPECT_TRUE(testsupport::InChildren(2, [&](int c) {
    auto key = OpenKey(RegRoot::kLocalMachine, R"(SOFTWARE\Race)", kRW);
    bool ok = key.has_value();
    for (int i = 0; ok && i < kPerChild; i++) {
      ok = key->SetValue("v" + std::to_string(c) + "_" + std::to_string(i), RegValue::Dword(i)).has_value();
    }
    return ok;
  }));
  auto key = OpenKey(RegRoot::kLocalMachine, R"(SOFTWARE\Race)", key_access::kRead);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->Info()->values, 2u * kPerChild);
}

TEST(Registry, OfflineHiveLoadsWithBothPrivileges) {
  ScopedMachine m;
  auto bob = Sid::Parse("S-1-5-21-1-2-3-1001");
  ASSERT_TRUE(bob);
  const std::string file = m.Root() + "/Users/bob/NTUSER.DAT";
  ASSERT_EQ(mkdir((m.Root() + "/Users").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((m.Root() + "/Users/bob").c_str(), 0755), 0);
  ASSERT_TRUE(script::SignIn(*bob, file));
  {
    auto key = CreateKey(RegRoot::kUsers, bob->String() + R"(\Software\Proxy)", kRW);
    ASSERT_TRUE(key) << key.error().Message();
    ASSERT_TRUE(key->SetValue("ProxyEnable", RegValue::Dword(1)));
  }
  for (Privilege p : {Privilege::kBackup, Privilege::kRestore}) ASSERT_TRUE(SetPrivilege(p, true));
  EXPECT_TRUE(IsWinError(LoadHive("Brisel-offline-bob", R"(C:\Users\bob\NTUSER.DAT)").error(), kErrorSharingViolation));
  ASSERT_TRUE(script::SignOut(*bob));
  ASSERT_TRUE(LoadHive("Brisel-offline-bob", R"(C:\Users\bob\NTUSER.DAT)"));
  auto key = OpenKey(RegRoot::kUsers, R"(Brisel-offline-bob\Software\Proxy)", kRW);
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_EQ(*key->GetDword("ProxyEnable"), 1u);
  ASSERT_TRUE(key->SetValue("ProxyEnable", RegValue::Dword(0)));
  ASSERT_TRUE(UnloadHive("Brisel-offline-bob"));
  EXPECT_TRUE(IsWinError(UnloadHive("Brisel-offline-bob").error(), kErrorFileNotFound));
  // The change stayed in the file: the account finds it at its next sign-in.
  ASSERT_TRUE(script::SignIn(*bob, file));
  EXPECT_EQ(*OpenKey(RegRoot::kUsers, bob->String() + R"(\Software\Proxy)", key_access::kRead)->GetDword("ProxyEnable"), 0u);
  for (Privilege p : {Privilege::kBackup, Privilege::kRestore}) ASSERT_TRUE(SetPrivilege(p, false));
}

TEST(Registry, PolicyKeysAreForAdministratorsOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a standard user beside an administrator";
  ScopedMachine m;
  ASSERT_TRUE(CreateKey(RegRoot::kLocalMachine, R"(SOFTWARE\Policies\Google\Chrome)", kRW));
  ASSERT_EQ(chmod(m.Root().c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::OnlyThread()) << "the child runs real code";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
    auto write = OpenKey(RegRoot::kLocalMachine, R"(SOFTWARE\Policies\Google\Chrome)", kRW);
    auto read = OpenKey(RegRoot::kLocalMachine, R"(SOFTWARE\Policies\Google\Chrome)", key_access::kRead);
    if (write || WinErrorCode(write.error()) != kErrorAccessDenied) _exit(11);
    if (!read) _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace brisel::platform
