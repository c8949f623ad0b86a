// Running and installed programs: real children under Windows names on the
// simulated machine, and uninstall entries written into its registry.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/platform/folders.h"
#include "internal/platform/registry.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/program.h"
#include "internal/uiapi/programs.h"

namespace brisel::uiapi {
namespace {

TEST(Programs, Squash) {
  const struct {
    std::string in, want;
  } cases[] = {{"Super Game 2!", "supergame2"}, {"Übersicht", "bersicht"}, {"", ""}, {"A-B_c.9", "abc9"}};
  for (const auto& tc : cases) EXPECT_EQ(squash(tc.in), tc.want) << tc.in;
}

TEST(Programs, Plumbing) {
  const struct {
    std::string in;
    bool want;
  } cases[] = {{"unins000.exe", true},       {"Update.exe", true},  {"crash_handler.exe", true},
               {"game.exe", false},          {"GameLauncher.exe", false}, {"my-setup-tool.exe", true},
               {"notify.helper.exe", true},  {"servicenow.exe", true}};
  for (const auto& tc : cases) EXPECT_EQ(plumbing(tc.in), tc.want) << tc.in;
}

TEST(Programs, IconPath) {
  const struct {
    std::string in, want;
  } cases[] = {
      {R"("C:\Program Files\Game\game.exe",0)", R"(C:\Program Files\Game\game.exe)"},
      {R"(C:\Program Files\Game\game.exe,-101)", R"(C:\Program Files\Game\game.exe)"},
      {R"(C:\Program Files\Game\game.exe, )", R"(C:\Program Files\Game\game.exe)"},
      {R"(C:\Program Files\Game\game.exe,-)", R"(C:\Program Files\Game\game.exe,-)"},
      {R"(C:\Program Files\Game\game.exe,abc)", R"(C:\Program Files\Game\game.exe,abc)"},
      {R"(  "C:\Game\game.exe"  )", R"(C:\Game\game.exe)"},
      {",0", ",0"},
  };
  for (const auto& tc : cases) EXPECT_EQ(iconPath(tc.in), tc.want) << tc.in;
}

class ProgramsTest : public ::testing::Test {
 protected:
  // Puts an empty file at the Windows path; gives the native path.
  std::string Put(const std::string& windows) {
    auto native = platform::ToNativePath(windows);
    EXPECT_TRUE(native);
    EXPECT_TRUE(MakeDirs(DirName(*native)));
    EXPECT_TRUE(WriteFileAtomic(*native, "MZ"));
    return *native;
  }
  void Entry(platform::RegRoot root, std::string_view key, const std::string& id,
             std::vector<std::pair<std::string, platform::RegValue>> values) {
    auto k = platform::CreateKey(root, std::string(key) + "\\" + id, platform::key_access::kAllAccess);
    ASSERT_TRUE(k) << k.error().Message();
    for (const auto& [n, v] : values) ASSERT_TRUE(k->SetValue(n, v));
  }
  static constexpr std::string_view kMachine = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall)";
  static constexpr std::string_view kWow = R"(SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall)";
  // The native path for a program to start there, its folder made.
  std::string Dir(const std::string& windows) {
    auto native = platform::ToNativePath(windows);
    EXPECT_TRUE(native);
    EXPECT_TRUE(MakeDirs(DirName(*native)));
    return *native;
  }
  platform::ScopedMachine machine_;
};

using platform::RegRoot;
using platform::RegValue;

TEST_F(ProgramsTest, ExeInDirAndUsableExe) {
  Put(R"(C:\Program Files\Two\game.exe)");
  Put(R"(C:\Program Files\Two\launcher.exe)");
  Put(R"(C:\Program Files\One\game.exe)");
  Put(R"(C:\Program Files\One\unins000.exe)");
  Put(R"(C:\Program Files\Named\SuperGameLauncher.exe)");
  Put(R"(C:\Program Files\Named\tool.exe)");
  Put(R"(C:\Program Files\Common Files\Shared\shared.exe)");
  Put(R"(C:\ProgramData\Package Cache\{x}\pkg.exe)");
  Put(R"(C:\Windows\notepad.exe)");
  const struct {
    std::string folder, name, want;
  } dirs[] = {
      {R"(C:\Program Files\Two)", "Super Game", ""},
      {R"(C:\Program Files\One)", "Super Game", R"(C:\Program Files\One\game.exe)"},
      {R"(C:\Program Files\Named)", "Super Game", R"(C:\Program Files\Named\SuperGameLauncher.exe)"},
      {R"(C:\Program Files\Missing)", "Super Game", ""},
      {"", "Super Game", ""},
  };
  for (const auto& tc : dirs) EXPECT_EQ(exeInDir(tc.folder, tc.name), tc.want) << tc.folder;
  const struct {
    std::string path, want;
  } paths[] = {
      {R"(C:\Program Files\One\game.exe)", R"(C:\Program Files\One\game.exe)"},
      {R"(C:\Program Files\One\.\game.EXE)", R"(C:\Program Files\One\game.EXE)"},
      {R"(C:\Program Files\One\unins000.exe)", ""},
      {R"(C:\Program Files\One\absent.exe)", ""},
      {R"(C:\Program Files\One)", ""},
      {R"(C:\Program Files\Common Files\Shared\shared.exe)", ""},
      {R"(C:\ProgramData\Package Cache\{x}\pkg.exe)", ""},
      {R"(C:\WINDOWS\notepad.exe)", ""},
  };
  for (const auto& tc : paths) EXPECT_EQ(usableExe(tc.path), tc.want) << tc.path;
}

TEST_F(ProgramsTest, InstalledApps) {
  Put(R"(C:\Program Files\Game\game.exe)");
  Put(R"(C:\Program Files\Game\unins000.exe)");
  Put(R"(C:\Program Files\Chat\chat.exe)");
  Put(R"(C:\Users\alice\AppData\Local\Notes\notes.exe)");
  Put(R"(C:\Program Files\Hidden\hidden.exe)");
  Entry(RegRoot::kLocalMachine, kMachine, "game",
        {{"DisplayName", RegValue::Sz("  Super Game ")},
         {"DisplayIcon", RegValue::Sz(R"("C:\Program Files\Game\unins000.exe",0)")},
         {"InstallLocation", RegValue::Sz(R"("C:\Program Files\Game")")},
         {"Publisher", RegValue::Sz("<b>Games & Co</b>")}});
  Entry(RegRoot::kLocalMachine, kWow, "chat32",
        {{"DisplayName", RegValue::Sz("Chat (32-bit key)")},
         {"DisplayIcon", RegValue::Sz(R"(C:\Program Files\Chat\chat.exe)")}});
  Entry(RegRoot::kLocalMachine, kMachine, "chat64",
        {{"DisplayName", RegValue::Sz("Chat")}, {"DisplayIcon", RegValue::Sz(R"(C:\Program Files\Chat\chat.exe,0)")}});
  Entry(RegRoot::kCurrentUser, kMachine, "notes",
        {{"DisplayName", RegValue::Sz("notes")},
         {"DisplayIcon", RegValue::Sz(R"(C:\Users\alice\AppData\Local\Notes\notes.exe)")}});
  const std::string hiddenIcon = R"(C:\Program Files\Hidden\hidden.exe)";
  Entry(RegRoot::kLocalMachine, kMachine, "component",
        {{"DisplayName", RegValue::Sz("Component")}, {"DisplayIcon", RegValue::Sz(hiddenIcon)},
         {"SystemComponent", RegValue::Dword(1)}});
  Entry(RegRoot::kLocalMachine, kMachine, "kb1",
        {{"DisplayName", RegValue::Sz("Update for X")}, {"DisplayIcon", RegValue::Sz(hiddenIcon)},
         {"ReleaseType", RegValue::Sz("update")}});
  Entry(RegRoot::kLocalMachine, kMachine, "child",
        {{"DisplayName", RegValue::Sz("Child")}, {"DisplayIcon", RegValue::Sz(hiddenIcon)},
         {"ParentKeyName", RegValue::Sz("Parent")}});
  Entry(RegRoot::kLocalMachine, kMachine, "blank",
        {{"DisplayName", RegValue::Sz("   ")}, {"DisplayIcon", RegValue::Sz(hiddenIcon)}});

  const auto got = InstalledApps();
  std::vector<std::string> names;
  for (const auto& a : got) names.push_back(a.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Chat", "notes", "Super Game"}));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].Path, R"(C:\Program Files\Game\game.exe)") << "the uninstaller icon falls back to the folder";
  EXPECT_EQ(got[2].Exe, "game.exe");
  EXPECT_EQ(got[2].Publisher, "<b>Games & Co</b>") << "outside text unaltered";
  EXPECT_EQ(got[0].Path, R"(C:\Program Files\Chat\chat.exe)");
}

TEST_F(ProgramsTest, InstalledAppsStopAt200) {
  for (int i = 0; i < 205; i++) {
    const std::string path = fmt::format(R"(C:\Program Files\P{:03}\p{:03}.exe)", i, i);
    Put(path);
    Entry(RegRoot::kLocalMachine, kMachine, fmt::format("p{:03}", i),
          {{"DisplayName", RegValue::Sz(fmt::format("Program {:03}", i))}, {"DisplayIcon", RegValue::Sz(path)}});
  }
  const auto got = InstalledApps();
  ASSERT_EQ(got.size(), 200u);
  EXPECT_EQ(got.front().Name, "Program 000");
  EXPECT_EQ(got.back().Name, "Program 199");
}

TEST_F(ProgramsTest, RunningApps) {
  std::vector<pid_t> kids;
  for (int i = 0; i < 3; i++) kids.push_back(testsupport::StartProgram(Dir(R"(C:\Program Files\Browser\browser.exe)")));
  kids.push_back(testsupport::StartProgram(Dir(R"(C:\Program Files\Shell\cmd.exe)")));
  kids.push_back(testsupport::StartProgram(Dir(R"(C:\WINDOWS\own.exe)")));
  for (pid_t k : kids) ASSERT_GT(k, 0);
  auto got = RunningApps();
  for (pid_t k : kids) {
    kill(k, SIGKILL);
    waitpid(k, nullptr, 0);
  }
  ASSERT_TRUE(got) << got.error().Message();
  const RunningApp* browser = nullptr;
  const RunningApp* cmd = nullptr;
  for (const auto& a : *got) {
    EXPECT_NE(a.Exe, "own.exe") << "Windows' own folder is never offered";
    if (a.Exe == "browser.exe") browser = &a;
    if (a.Exe == "cmd.exe") cmd = &a;
  }
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->Instances, 3);
  EXPECT_EQ(browser->Path, R"(C:\Program Files\Browser\browser.exe)");
  // Most instances first, ties by name (other processes of the host show too).
  for (size_t i = 1; i < got->size(); i++) {
    const RunningApp &a = (*got)[i - 1], &b = (*got)[i];
    EXPECT_TRUE(a.Instances > b.Instances || (a.Instances == b.Instances && a.Exe < b.Exe)) << a.Exe << " " << b.Exe;
  }
  ASSERT_NE(cmd, nullptr);
  EXPECT_TRUE(cmd->NeedsConfirmation);
  EXPECT_FALSE(cmd->Refused);
}

TEST_F(ProgramsTest, RunningAppsStopAt80) {
  std::vector<pid_t> kids;
  for (int i = 0; i < 81; i++) {
    kids.push_back(testsupport::StartProgram(Dir(fmt::format(R"(C:\Program Files\Many\many{:02}.exe)", i))));
  }
  auto got = RunningApps();
  for (pid_t k : kids) {
    kill(k, SIGKILL);
    waitpid(k, nullptr, 0);
  }
  for (pid_t k : kids) ASSERT_GT(k, 0);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->size(), 80u) << "81 programs of our own alone";
}

}  // namespace
}  // namespace brisel::uiapi
