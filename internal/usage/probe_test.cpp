// The probe on the simulated desktop of a session: presence, the program in
// front (a real process), the address bar and closing the tab in front.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/testsupport/program.h"
#include "internal/usage/probe.h"

namespace brisel::usage {
namespace {

namespace script = platform::script;

script::Window W(uint64_t hwnd, uint32_t pid, std::string title, std::optional<std::string> bar = std::nullopt) {
  return script::Window{hwnd, pid, std::move(title), std::move(bar)};
}

// This test process acts as a program in session 1.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(script::SignInSession(1, "alice"));
    setenv("BRISEL_SIM_SESSION", "1", 1);
    pid_ = testsupport::StartProgram(dir_.Path("Game.exe"));
    ASSERT_GT(pid_, 0);
  }
  void TearDown() override {
    unsetenv("BRISEL_SIM_SESSION");
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  platform::ScopedMachine m_;
  testsupport::TempDir dir_;
  pid_t pid_ = 0;
};

TEST_F(ProbeTest, PresenceDecidesWhetherTheProgramInFrontCounts) {
  struct Case {
    std::string name;
    bool locked, display;
    Duration idle;
    bool active;
  };
  const Case cases[] = {
      {"in use", false, false, Second * 5, true},
      {"idle past the idle time", false, false, Minute * 4, false},
      {"idle while a video holds the display on", false, true, Minute * 4, true},
      {"locked even with a video playing", true, true, Second, false},
  };
  ASSERT_TRUE(script::SetForeground(1, W(9, static_cast<uint32_t>(pid_), "Game")));
  Probe p(Minute * 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(script::SetSessionLocked(1, c.locked));
    ASSERT_TRUE(script::SetDisplayRequired(1, c.display));
    ASSERT_TRUE(script::SetIdle(1, c.idle));
    const Time t = Time::Now();
    Sample s = p.Take(t);
    EXPECT_EQ(s.At, t);
    EXPECT_EQ(s.Active, c.active);
    EXPECT_EQ(s.Exe, c.active ? "game.exe" : "");
    EXPECT_EQ(Watching(), !c.locked && c.display);
  }
  ASSERT_TRUE(script::SetSessionLocked(1, false));
  ASSERT_TRUE(script::SetForeground(1, W(0, 0, "")));
  EXPECT_EQ(p.Front(), (std::pair<uint64_t, std::string>{0, ""}));
  EXPECT_FALSE(p.Take(Time::Now()).Active);
}

// A failed read keeps the last host while the window and its title stay;
// once the title changes the reason is given instead.
TEST_F(ProbeTest, AddressBarKeepsTheHostWhileThePageStays) {
  auto bar = NewAddressBar();
  ASSERT_TRUE(bar);
  ASSERT_TRUE(script::SetForeground(1, W(5, 1, "Videos", "https://WWW.V.test:8443/a?b#c")));
  EXPECT_EQ(bar->Host(5), "www.v.test");
  EXPECT_EQ(bar->Why(), "");
  ASSERT_TRUE(script::SetForeground(1, W(5, 1, "Videos", "cats and dogs")));
  EXPECT_EQ(bar->Host(5), "www.v.test");
  EXPECT_EQ(bar->Why(), "the address bar holds no address (13 characters)");
  ASSERT_TRUE(script::SetForeground(1, W(5, 1, "Search", "cats and dogs")));
  EXPECT_EQ(bar->Host(5), "");
  ASSERT_TRUE(script::SetForeground(1, W(6, 1, "Settings")));
  EXPECT_EQ(bar->Host(6), "");
  EXPECT_EQ(bar->Why(), "no address bar in the window (0x80131509)");
  EXPECT_EQ(bar->Host(0), "");
  EXPECT_EQ(bar->Why(), "the window could not be reached (0x80040201)");
  // Characters are counted, not the bytes of their UTF-8.
  ASSERT_TRUE(script::SetForeground(1, W(7, 1, "Café", "café — menü")));
  EXPECT_EQ(bar->Host(7), "");
  EXPECT_EQ(bar->Why(), "the address bar holds no address (11 characters)");
  // The bar is there but its value cannot be read.
  ASSERT_TRUE(script::FailWith("UIAutomationValue", 0x80070005u, "7"));
  EXPECT_EQ(bar->Host(7), "");
  EXPECT_EQ(bar->Why(), "the address bar could not be read (0x80070005)");
}

// The description wins over the file name; blanks and what follows a zero
// character are not part of it; a resource without translations has none.
// The system gives image paths as Windows text ("Z:\...\chrome.exe"), while
// the machine keeps the resource by its own path: both forms find it.
TEST_F(ProbeTest, DisplayNameFromTheVersionDescriptionElseTheFileName) {
  using platform::FileVersionInfo;
  struct Case {
    std::string name, file;
    std::optional<FileVersionInfo> info;
    bool windowsText;
    std::string want;
  };
  const FileVersionInfo described{{{0x0409, 0x04b0}}, "", "", "", "  Discord Desktop\0junk "};
  const FileVersionInfo chrome{{{0x0409, 0x04b0}}, "", "", "", "Google Chrome"};
  const FileVersionInfo untranslated{{}, "", "", "", "Ignored"};
  const FileVersionInfo blank{{{0x0409, 0x04b0}}, "", "", "", "   "};
  const std::vector<Case> cases = {
      {"described", "discord.exe", described, false, "Discord Desktop"},
      {"described, as the system names it", "chrome.exe", chrome, true, "Google Chrome"},
      {"no translations", "tool.exe", untranslated, false, "Tool"},
      {"blank description", "notes.exe", blank, false, "Notes"},
      {"no resource", "plain.exe", std::nullopt, false, "Plain"},
      {"no resource, as the system names it", "other.exe", std::nullopt, true, "Other"},
  };
  Probe p(Duration{});
  EXPECT_EQ(p.DisplayName(""), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Path(c.file);
    ASSERT_TRUE(script::SetFileVersion(path, c.info));
    EXPECT_EQ(p.DisplayName(c.windowsText ? platform::ToWindowsPath(path) : path), c.want);
  }
  // Cached: a later change of the resource is not read again.
  ASSERT_TRUE(script::SetFileVersion(dir_.Path("plain.exe"), described));
  EXPECT_EQ(p.DisplayName(dir_.Path("plain.exe")), "Plain");
}

TEST_F(ProbeTest, CloseTabOnlyInTheWindowInFront) {
  ASSERT_TRUE(script::SetForeground(1, W(5, 1, "Videos")));
  EXPECT_FALSE(CloseTab(4));
  EXPECT_TRUE(script::KeysSent(1)->empty());
  EXPECT_TRUE(CloseTab(5));
  using K = platform::KeyInput;
  EXPECT_EQ(*script::KeysSent(1), (std::vector<script::SentKey>{
                                      {5, K{17, false}}, {5, K{87, false}}, {5, K{87, true}}, {5, K{17, true}}}));
}

}  // namespace
}  // namespace brisel::usage
