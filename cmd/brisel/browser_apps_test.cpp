// The Apps and Files screens in Debian's chromium through the real
// interface (frontend/test/apps.mjs), on a machine holding real programs
// running under Windows names, uninstall entries (one with a hostile name
// and publisher), and blocks the real engine put in place: a launch block,
// a folder still denied, one whose access was given back by hand and one
// deleted since. Typed, picked and browsed entries and a removal held in
// the action bar land in settings.json and read back through the engine's
// -show-config. Screenshots of both screens and both pickers in both
// themes under build/cmd/brisel/shots/. Skipped without chromium or
// Playwright.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/configfile/store.h"
#include "internal/platform/folders.h"
#include "internal/platform/interface_window.h"
#include "internal/platform/registry.h"
#include "internal/platform/file_security.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/program.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

constexpr char kHostileName[] = R"(<img src=x onerror="window.__pwned=1">Evil Game<script>window.__pwned=2</script>)";
constexpr char kHostilePublisher[] = R"(<b>Bad & Co</b><svg onload="window.__pwned=3"></svg>)";

std::string native(const std::string& windows) {
  auto p = platform::ToNativePath(windows);
  EXPECT_TRUE(p) << windows;
  return p ? *p : std::string();
}

std::string madeDir(const std::string& windows) {
  const std::string n = native(windows);
  EXPECT_TRUE(MakeDirs(n)) << windows;
  return n;
}

void uninstallEntry(const std::string& id, const std::string& name, const std::string& publisher,
                    const std::string& exe) {
  const std::string file = native(exe);
  ASSERT_TRUE(MakeDirs(DirName(file)));
  ASSERT_TRUE(WriteFileAtomic(file, "MZ"));
  auto k = platform::CreateKey(platform::RegRoot::kLocalMachine,
                               R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\)" + id,
                               platform::key_access::kAllAccess);
  ASSERT_TRUE(k) << k.error().Message();
  ASSERT_TRUE(k->SetValue("DisplayName", platform::RegValue::Sz(name)));
  ASSERT_TRUE(k->SetValue("DisplayIcon", platform::RegValue::Sz(exe)));
  if (!publisher.empty()) {
    ASSERT_TRUE(k->SetValue("Publisher", platform::RegValue::Sz(publisher)));
  }
}

// Children under Windows names, ended and reaped at the end of the test.
struct Programs {
  ~Programs() {
    for (pid_t k : kids) {
      kill(k, SIGKILL);
      waitpid(k, nullptr, 0);
    }
  }
  void Start(const std::string& windows) {
    const std::string n = native(windows);
    ASSERT_TRUE(MakeDirs(DirName(n)));
    const pid_t k = testsupport::StartProgram(n, 600);
    ASSERT_GT(k, 0) << windows;
    kids.push_back(k);
  }
  std::vector<pid_t> kids;
};

Json rulesOf(const Json& section) {
  Json out = Json::object();
  for (const auto& r : section.value("rules", Json::array())) {
    out[r.contains("exe") ? r["exe"].get<std::string>() : r["path"].get<std::string>()] = r;
  }
  return out;
}

TEST(UiBrowserApps, PickingTypingAndWhatIsInForce) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-apps");
  const std::string settings = config::DefaultPath().value();
  ASSERT_TRUE(config::Save(settings, config::Default()));
  madeDir(R"(C:\Games)");
  const std::string old = madeDir(R"(C:\Old)");
  const std::string undone = madeDir(R"(C:\Undone)");
  madeDir(R"(C:\Users\alice\Saves)");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-block-app", "notes.exe"}, {"-block-path", R"(C:\Games)"},
        {"-block-path", R"(C:\Old)"}, {"-block-path", R"(C:\Undone)"}}) {
    std::vector<std::string> full = {"-config", settings};
    full.insert(full.end(), args.begin(), args.end());
    auto r = svc::testing::RunSvc(full, machine.Root());
    ASSERT_EQ(r.Code, 0) << args[0] << ": " << r.Err << r.Out;
  }
  // One block lifted by hand (access given back), one folder deleted since.
  ASSERT_TRUE(platform::SetFileDacl(
      undone, {platform::Allow(*platform::WellKnownSid(platform::WellKnown::kUsers), platform::rights::kFileAllAccess)},
      false));
  std::filesystem::remove_all(old);

  Programs running;
  running.Start(R"(C:\Program Files\Game\game.exe)");
  running.Start(R"(C:\Program Files\Game\game.exe)");
  running.Start(R"(C:\Program Files\Shell\explorer.exe)");
  uninstallEntry("evil", kHostileName, kHostilePublisher, R"(C:\Program Files\Evil\evil.exe)");
  uninstallEntry("chat", "Chat", "", R"(C:\Program Files\Chat\chat.exe)");

  madeDir(R"(C:\Users\alice\Music)");
  // What the person picks in the Browse dialogs, in the order the page asks.
  ASSERT_TRUE(platform::script::QueueDialogAnswers({R"(C:\Program Files\Chat\chat.exe)", R"(C:\Users\alice\Music)"}));
  const std::string bin = InterfaceBesideEngine(tmp);
  // The interface finds the engine's block records on its own, although no
  // statistics database is in the machine data folder yet.
  RunningUI ui({bin + "/brisel", "-verbose"}, machine.Root(), tmp.Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  std::filesystem::create_directories(kShots);
  const std::string got = dnstest::RunCommand(
      {"node", kTests + "/apps.mjs", CompactJSON(Json{{"url", ui.URL()}, {"shots", kShots}})});
  auto r = ParseJSON(got);
  ASSERT_TRUE(r && r->is_object()) << got;
  ASSERT_FALSE(r->contains("error")) << (*r)["error"];

  // Typed: a bare name is launch-only, a quoted or forward-slash text a path.
  EXPECT_EQ((*r)["bare"], Json::parse(R"({"noNetworkDisabled":true,"launchTicked":true,"hint":true})"));
  EXPECT_EQ((*r)["explorer"]["kind"], "bad");
  EXPECT_NE((*r)["explorer"]["text"].get<std::string>().find("explorer.exe"), std::string::npos) << (*r)["explorer"];
  EXPECT_EQ((*r)["cmdRefused"]["kind"], "bad") << "refused until the recovery switch is on";
  for (const char* refused : {"explorer", "cmdRefused"})
    EXPECT_FALSE((*r)[refused].contains("field")) << refused << ": a refused entry stays in its field: " << (*r)[refused];
  EXPECT_EQ((*r)["cmdAfterSwitch"], true);
  EXPECT_EQ((*r)["again"], Json::parse(R"({"kind":"warn","text":"solitaire.exe is already in the list."})"));
  // Picked: the running program's full path, both boxes open.
  EXPECT_EQ((*r)["pickedBoxes"], Json::parse(R"({"noNetworkDisabled":false,"path":"C:\\Program Files\\Game\\game.exe"})"));
  EXPECT_EQ((*r)["gameInstances"], "2 processes");
  EXPECT_EQ((*r)["explorerRow"], Json::parse(R"({"badges":["cannot be blocked"],"disabled":true})"));
  // The hostile uninstall entry is text, nothing of it ran or became markup.
  EXPECT_EQ((*r)["hostile"]["title"], kHostileName);
  EXPECT_EQ((*r)["hostile"]["hint"], std::string("evil.exe \u2014 ") + kHostilePublisher);
  EXPECT_EQ((*r)["hostile"]["elements"], 0) << "no img, script, svg or b inside the picker";
  EXPECT_EQ((*r)["hostile"]["pwned"], false);
  EXPECT_EQ((*r)["filtered"], Json::parse(R"(["Chat"])"));
  EXPECT_EQ((*r)["noMatch"], "Nothing matches that filter.");
  EXPECT_EQ((*r)["browsed"], R"(C:\Program Files\Chat\chat.exe)");
  EXPECT_EQ((*r)["keptScroll"], true) << "drawing again keeps the page's scroll";
  EXPECT_EQ((*r)["engineRow"], Json::parse(R"({"exe":"notes.exe","setBy":"Brisel"})"));
  EXPECT_EQ((*r)["removeAsks"], "Stop blocking solitaire.exe?");
  EXPECT_EQ((*r)["removeHeld"], true) << "a removal waits in the action bar";
  EXPECT_EQ((*r)["removed"], true);
  // Files: each rule's status from the access lists.
  EXPECT_EQ((*r)["statuses"], Json::parse(R"({"Games":"in force","Old":"path is gone","Undone":"not in force","Saves":"not applied yet"})"));
  EXPECT_EQ((*r)["pathAgain"], Json::parse(R"({"kind":"warn","text":"c:\\games is already in the list."})"));
  EXPECT_EQ((*r)["problems"], Json::array());

  // What was saved, read back through the engine.
  auto shown = svc::testing::RunSvc({"-config", settings, "-show-config"}, machine.Root());
  ASSERT_EQ(shown.Code, 0) << shown.Err;
  auto cfg = ParseJSON(shown.Out.substr(std::min(shown.Out.find('{'), shown.Out.size())));
  ASSERT_TRUE(cfg && cfg->is_object()) << shown.Out;
  const Json apps = rulesOf((*cfg)["apps"]);
  EXPECT_EQ((*cfg)["apps"].value("confirm_recovery_tools", false), true);
  EXPECT_FALSE(apps.contains("solitaire.exe")) << "removed after confirming";
  EXPECT_EQ(apps["quoted.exe"].value("path", ""), R"(C:\Games\Quoted Game\quoted.exe)");
  EXPECT_EQ(apps["fwd.exe"].value("path", ""), "C:/Games/fwd/fwd.exe");
  EXPECT_EQ(apps["game.exe"].value("path", ""), R"(C:\Program Files\Game\game.exe)");
  EXPECT_EQ(apps["game.exe"]["methods"], Json::parse(R"(["launch","network"])")) << "ticked on the page";
  EXPECT_EQ(apps["cmd.exe"], Json::parse(R"({"exe":"cmd.exe","methods":["launch"]})")) << "a bare name: launch only, no path";
  EXPECT_TRUE(apps.contains("chat.exe")) << "browsed for";
  EXPECT_TRUE(apps.contains("notes.exe")) << "the engine's own block kept";
  EXPECT_FALSE(apps.contains("explorer.exe"));
  const Json paths = rulesOf((*cfg)["paths"]);
  EXPECT_EQ(paths[R"(C:\Users\alice\Saves)"], Json::parse(R"({"path":"C:\\Users\\alice\\Saves","audience":"users"})"));
  EXPECT_TRUE(paths.contains(R"(C:\Users\alice\Music)")) << "browsed for";
  EXPECT_EQ(paths[R"(C:\Games)"].value("audience", ""), "everyone") << "changed on the page";
  for (const char* shot : {"apps-light.png", "apps-dark.png", "apps-running-light.png", "apps-running-dark.png",
                           "apps-installed-light.png", "apps-installed-dark.png", "files-light.png", "files-dark.png", "apps-in-force-light.png", "files-refused-dark.png"})
    EXPECT_TRUE(std::filesystem::exists(kShots + "/" + shot)) << shot;
}

}  // namespace
}  // namespace brisel::ui
