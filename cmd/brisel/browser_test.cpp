// The interface in Debian's chromium, driven by Playwright
// (frontend/test/ui.mjs): the page reaches the program through the bridge,
// hears the program's events, keeps its token across a reload, runs no
// inline script, shows the consent hint while a pause waits for the
// permission prompt, and is drawn in both themes (screenshots under
// build/cmd/brisel/shots/). Skipped without chromium or Playwright.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/file.h"
#include "internal/configfile/store.h"
#include "internal/guard/acl.h"
#include "internal/guard/password.h"
#include "internal/platform/script.h"
#include "internal/base/json.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

TEST(UiBrowser, ThePageReachesTheProgramThroughTheBridge) {
  struct Restore {
    ~Restore() { platform::script::SetIdentity(platform::script::Identity::kElevated); }
  } restore;
  if (!BrowserInstalled())
    GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-browser");
  // A protected installation: the settings (with a password and one
  // blocked site) writable by administrators only, and the interface, with
  // the engine beside it, run by a standard user.
  config::Config stored = config::Default();
  stored.Filtering.Block = {"held.test"};
  stored.Protection.PasswordHash = guard::NewHash("correct horse").value().Text();
  const std::string settings = config::DefaultPath().value();
  ASSERT_TRUE(config::Save(settings, stored));
  ASSERT_TRUE(guard::Protect(settings));
  const std::string bin = InterfaceBesideEngine(tmp);
  platform::script::SetIdentity(platform::script::Identity::kStandardUser, "alice");
  const std::string out = tmp.Path("ui.out");
  RunningUI ui({bin + "/brisel", "-verbose"}, machine.Root(), out);
  ASSERT_TRUE(ui.Started()) << ui.Err();
  const std::string url = ui.URL();
  const std::string origin = url.substr(0, url.find("/#token="));
  const std::string& shots = kShots;
  std::filesystem::create_directories(shots);
  const Json cfg{{"url", url}, {"origin", origin}, {"shots", shots}, {"second", {bin + "/brisel"}},
                 {"settings", config::ToJSON(stored)}};
  // The first elevated start, the page's pause, is held at the permission
  // prompt until the page has shown its hint; then the prompt's process ends.
  ASSERT_TRUE(platform::script::QueueConsent(platform::script::Consent::kOutlive));
  const std::string page_out = tmp.Path("page.out");
  RunningUI page({"node", kTests + "/ui.mjs", CompactJSON(cfg)}, machine.Root(), page_out);
  const bool hinted = testsupport::Eventually([&] {
    auto err = ReadFile(page_out + ".err");
    return err && err->find("consent hint shown") != std::string::npos;
  }, 180);
  // On a loaded machine the hint may come before the engine is started.
  uint32_t held = 0;
  testsupport::Eventually([&] {
    auto runs = platform::script::ShellRuns();
    if (runs && !runs->empty() && (*runs)[0].answer == "outlive") held = (*runs)[0].pid;
    return held > 0;
  }, 180);
  if (held > 0) kill(static_cast<pid_t>(held), SIGKILL);
  page.Wait();
  EXPECT_TRUE(hinted);
  EXPECT_GT(held, 0u) << "the pause went to the permission prompt";
  const std::string got = ReadFile(page_out).value_or("");
  auto r = ParseJSON(got);
  ASSERT_TRUE(r && r->is_object()) << got;
  ASSERT_FALSE(r->contains("error")) << (*r)["error"];
  EXPECT_EQ((*r)["hint"],
            "Waiting for Windows to allow the change. If no permission prompt is on screen, look for a flashing shield "
            "on the taskbar.");
  EXPECT_EQ((*r)["afterHint"], "Not paused") << "the ended prompt leaves the pause undone";
  EXPECT_EQ((*r)["version"], "1.0.1");
  EXPECT_EQ((*r)["unknown"], "there is no method Nope");
  EXPECT_EQ((*r)["addressAfterStart"], origin + "/") << "the token leaves the address bar";
  EXPECT_EQ((*r)["inlineRan"], false) << "the page's policy refuses inline script";
  EXPECT_EQ((*r)["secondExit"], 0);
  EXPECT_EQ((*r)["events"], Json::parse(R"([{"op":"show"}])"));
  EXPECT_EQ((*r)["afterReload"], "1.0.1");
  const Json& saves = (*r)["saves"];
  EXPECT_EQ(saves["weakening"]["needsPassword"], true) << saves;
  EXPECT_EQ(saves["wrong"]["wrongPassword"], true) << saves;
  EXPECT_EQ(saves["adding"]["needsElevation"], true) << saves;
  EXPECT_TRUE(saves["adding"]["error"].get<std::string>().starts_with("writing settings needs administrator rights: "))
      << saves;
  EXPECT_EQ(saves["elevated"]["ok"], true) << saves;
  EXPECT_NE(saves["check"]["reasons"].size(), 0u) << saves;
  const Json& flow = (*r)["flow"];
  ASSERT_TRUE(flow.is_object()) << *r;
  EXPECT_NE(flow["quiet"].get<std::string>().find("This change needs permission"), std::string::npos) << flow;
  EXPECT_NE(flow["pressed"].dump().find("Windows will ask for permission"), std::string::npos) << flow;
  EXPECT_NE(flow["weakening"].get<std::string>().find("This change needs confirming"), std::string::npos) << flow;
  EXPECT_EQ(flow["saveDisabled"], true) << "nothing typed yet";
  EXPECT_NE(flow["wrong"].get<std::string>().find("That password is not correct"), std::string::npos) << flow;
  EXPECT_NE(flow["saved"].dump().find("Saved"), std::string::npos) << flow;
  config::Config after;
  ASSERT_TRUE(config::Load(settings, &after));
  EXPECT_EQ(after.Filtering.Block, (std::vector<std::string>{"new.test", "quiet.test"}))
      << "the added site saved elevated, the removed one saved with the password: " << flow;
  EXPECT_EQ((*r)["passwordCalls"], Json::parse(R"(["PasswordState","SetPassword","SetPasswordElevated"])"))
      << "one elevated retry, never more";
  EXPECT_NE((*r)["passwordToasts"].dump().find("Password changed"), std::string::npos) << (*r)["passwordToasts"];
  EXPECT_TRUE(guard::Hash(after.Protection.PasswordHash).Verify("another one!"));
  const Json groups = config::ToJSON(after)["filtering"]["groups"];
  EXPECT_NE(std::find(groups.begin(), groups.end(), "gambling"), groups.end())
      << "the group switched on under Websites saved: " << groups;
  EXPECT_EQ((*r)["foreign"], "refused");
  EXPECT_EQ((*r)["problems"], Json::array());
  EXPECT_EQ((*r)["theme"], Json::parse(R"(["light","light"])")) << "the program's theme file wins over the page's copy";
  // A screen chosen before its code arrived waits under its name, and is drawn when the code comes in.
  EXPECT_EQ((*r)["lateScreens"], Json::parse(R"({"title":"Settings","placeholder":true,"screen":false,"ready":false,"asked":1,
                                                 "arrived":{"screen":"settings","placeholder":false}})"));
  ASSERT_TRUE((*r)["screens"].is_object());
  EXPECT_EQ((*r)["screens"].size(), 15u);
  for (const auto& [id, shown] : (*r)["screens"].items()) EXPECT_EQ(shown, id);
  EXPECT_EQ((*r)["focusedCalls"], Json::parse(R"(["Dashboard","Service","TakeNotice"])"))
      << "the whole refresh goes on under a focused field";
  EXPECT_EQ((*r)["focusedField"], (Json{{"focused", true}, {"value", "half a wo"}})) << "and the field keeps its text and the keyboard";
  EXPECT_NE((*r)["unreadable"].get<std::string>().find("Cannot read the engine"), std::string::npos);
  EXPECT_NE((*r)["unreadable"].get<std::string>().find("the engine is busy"), std::string::npos);
  EXPECT_EQ((*r)["recovered"], true);
  EXPECT_GT(r->value("websiteGroups", 0), 10) << "every catalogue group has its switch row";
  for (const char* shot : {"dashboard-light-1280x860.png", "dashboard-dark-900x600.png", "frame-unreadable.png",
                           "websites-lists-light.png", "websites-rules-dark.png"})
    EXPECT_TRUE(std::filesystem::exists(shots + "/" + shot)) << shot;
}

}  // namespace
}  // namespace brisel::ui
