// The window's parts that the tray and the maker's feeds reach, in Debian's
// chromium, with the interface's own methods behind its window shell in
// this process. The tray's "Pause for 1 hour" on a machine with a settings
// password opens the password dialog in the page (frontend/test/tray.mjs):
// cancelled it pauses nothing and says nothing; answered it pauses, and
// the health report the page held is read again, so Enforcement's count
// follows. The maker's urgent messages stand over every screen but setup,
// and the new version and the messages are read at the page's start and
// every 30 minutes (Playwright's clock) whatever screen is open
// (frontend/test/feeds.mjs); a banner whose title is one long word wraps
// it inside the window, and the banner's link is opened in the browser by
// the program's own road. Screenshots in both themes under
// build/cmd/brisel/shots/.
#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "cmd/brisel/browser_fixture.h"
#include "cmd/brisel/theme.h"
#include "cmd/brisel/tray.h"
#include "cmd/brisel/window.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/configfile/store.h"
#include "internal/feedsig/test_key.h"
#include "internal/guard/password.h"
#include "internal/messages/test_file.h"
#include "internal/platform/interface_window.h"
#include "internal/platform/sim_testing.h"
#include "internal/release/release.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/uiapi/update.h"

namespace brisel::ui {
namespace {

constexpr std::string_view kPassword = "correct horse battery";

TEST(TrayBrowser, APauseThatNeedsThePasswordIsAskedInTheWindow) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-tray");
  const std::string settings = config::DefaultPath().value();
  config::Config c = ReadySettings();
  c.Protection.PasswordHash = guard::NewHash(kPassword).value().Text();
  ASSERT_TRUE(config::Save(settings, c));
  auto api = uiapi::API::New({.SettingsPath = settings, .DatabasePath = tmp.Path("brisel.db"), .EnginePath = ""}).value();
  App app("dashboard", &api);
  auto shell = InProcessShell(app.Methods().value());
  ASSERT_TRUE(shell) << shell.error().Message();
  uishell::Shell& sh = **shell;
  Tray tray(Tray::ActionsOf(app), Tray::Hooks{[] {}, [&sh](const std::string& e, const Json& d) { sh.Emit(e, d); },
                                              [&app](const std::string& text) { app.SetNotice(text); }, nullptr, nullptr});
  // The script writes click-<n> when it wants the tray's entry chosen, once
  // the page is listening for the tray's events.
  const std::string click = tmp.Path("click");
  std::atomic<bool> finished{false};
  std::thread clicker([&] {
    for (int n : {1, 2}) {
      if (!testsupport::Eventually([&] { return finished || (FileExists(fmt::format("{}-{}", click, n)) && sh.Listeners() > 0); }, 180) ||
          finished)
        return;
      tray.Refresh();
      tray.Click("Pause for 1 hour");
    }
  });
  const Time before = Time::Now();
  const Json r = RunPageScript("tray.mjs", sh.PageURL(), Json{{"click", click}, {"password", std::string(kPassword)}});
  finished = true;
  clicker.join();
  sh.Stop();
  ASSERT_FALSE(r.contains("error")) << r.dump(2);

  for (const char* asked : {"asked", "askedAgain"}) {
    EXPECT_EQ(r[asked]["title"], "Pause Brisel for 1 hour") << asked;
    EXPECT_EQ(r[asked]["body"], "The settings password is required to weaken protection.") << asked;
  }
  EXPECT_NE(r["heroAfterCancel"], "Paused");
  EXPECT_EQ(r["toastsAfterCancel"], Json::array()) << "a cancelled ask says nothing";
  EXPECT_EQ(r["hero"], "Paused");
  EXPECT_EQ(r["toasts"], Json::array({"Brisel paused"}));
  EXPECT_EQ(r["gapsAfter"], r["gapsBefore"].get<int>() + 1) << "the held report is read again after the pause";
  config::Config stored;
  ASSERT_TRUE(config::Load(settings, &stored));
  EXPECT_GT(stored.Filtering.PauseUntil, before + Minute * 59);
  EXPECT_LE(stored.Filtering.PauseUntil, Time::Now() + Minute * 60);
  EXPECT_EQ(r["problems"], Json::array());
}

messages::Message Message(std::string id, std::string level, std::string title, std::string body,
                          std::string link = "", std::string linkText = "") {
  messages::Message m;
  m.ID = std::move(id);
  m.Level = std::move(level);
  m.Title = std::move(title);
  m.Body = std::move(body);
  m.Link = std::move(link);
  m.LinkText = std::move(linkText);
  m.Until = "2099-12-31";
  return m;
}

TEST(FeedsBrowser, UrgentBannersAndTheNewVersionOverEveryScreen) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-feeds");
  feedsig::testing::TestKey key;
  const std::string lists = tmp.Path("lists");
  ASSERT_TRUE(MakeDirs(lists));
  const messages::Message urgent =
      Message("fix-1", "urgent", "Update Brisel today",
              "Version 1.0.1 can stop filtering after the computer sleeps. Version 1.0.2 mends it.",
              "https://brisel.app/news/sleep", "What happened");
  const messages::Message info = Message("tips-1", "info", "Three tips for a calmer week", "Plans can start on their own.");
  // A title of one word of 80 letters, as long as the message rules allow.
  const messages::Message later =
      Message("fix-2", "urgent", "Sicherheitsaktualisierungsbenachrichtigungsdienstaufforderungszusammenfassungsbl", "");
  ASSERT_EQ(later.Title.size(), 80u);
  const std::string messagesFile = JoinPath(lists, "messages.txt");
  ASSERT_TRUE(WriteFileAtomic(messagesFile, messages::testing::SignedFile(key, {urgent, info})));
  const std::string note = release::canonical("1.0.2", Time::UTC(2026, 12, 10), "", false);
  ASSERT_TRUE(WriteFileAtomic(JoinPath(lists, "latest.txt"),
                              fmt::format("BRISEL-LATEST-1\n{}\nversion 1.0.2\nreleased 2026-12-10\n", key.SignLine(note))));
  // First as a machine not yet set up, so the window opens on setup.
  const std::string settings = config::DefaultPath().value();
  ASSERT_TRUE(config::Save(settings, config::Default()));

  auto api = uiapi::API::New({.SettingsPath = settings, .DatabasePath = tmp.Path("brisel.db"), .EnginePath = ""}).value();
  App app("settings", &api);
  uiapi::UpdaterOptions o;
  o.Version = std::string(kVersion);
  o.Key = [&key] { return Result<std::string>(key.Public()); };
  o.MessagesKey = [&key] { return Result<std::string>(key.Public()); };
  o.ListsDir = lists;
  o.Dir = tmp.Path("Brisel-update");
  o.Protected = [] { return false; };
  uiapi::Updater updater(std::move(o));
  app.SetUpdater(&updater);
  // The banner's link takes the program's own road to the browser, which
  // the simulated desktop records.
  Window window(LookOf("light", false), true, {});
  app.Attach(&window);
  auto shell = InProcessShell(app.Methods().value());
  ASSERT_TRUE(shell) << shell.error().Message();
  // The settings of the machine once set up, which the script puts in place.
  const std::string ready = tmp.Path("ready.json");
  ASSERT_TRUE(config::Save(ready, ReadySettings()));
  const Json r = RunPageScript("feeds.mjs", (*shell)->PageURL(),
                               Json{{"settings", settings}, {"ready", ready}, {"messages", messagesFile},
                                    {"later", messages::testing::SignedFile(key, {urgent, info, later})}});
  (*shell)->Stop();
  ASSERT_FALSE(r.contains("error")) << r.dump(2);

  EXPECT_EQ(r["setup"]["view"], "setup");
  EXPECT_EQ(r["setup"]["banners"], Json::array()) << "setup stands alone";
  EXPECT_EQ(r["settings"]["view"], "settings");
  EXPECT_EQ(r["settings"]["banners"], Json::array({urgent.Title}));
  EXPECT_EQ(r["settings"]["first"], true) << "the banners come first on the page";
  EXPECT_EQ(r["settings"]["closers"], 0) << "an urgent message cannot be closed";
  EXPECT_EQ(r["settings"]["info"], false) << "info messages are the dashboard's";
  EXPECT_EQ(r["settings"]["mark"], "update available");
  EXPECT_EQ(r["settings"]["toasts"], Json::array({"Brisel is updated to 1.0.1"}));
  EXPECT_EQ(r["dashboard"]["banners"], Json::array({urgent.Title}));
  EXPECT_EQ(r["dashboard"]["first"], true);
  EXPECT_EQ(r["dashboard"]["info"], true);
  EXPECT_EQ(r["dashboard"]["body"], urgent.Body);
  EXPECT_EQ(r["activity"]["banners"], Json::array({urgent.Title}));
  EXPECT_EQ(r["activity"]["reads"], 0) << "no read again before 30 minutes";
  EXPECT_EQ(r["later"]["banners"], Json::array({urgent.Title, later.Title})) << "read again after 30 minutes";
  const Json& fit = r["later"]["fit"];
  EXPECT_EQ(fit["widths"][1], fit["widths"][0]) << "a title of one long word wraps inside its banner";
  EXPECT_EQ(fit["inside"], true);
  EXPECT_EQ(fit["scrolls"], false);
  auto shown = platform::script::WindowHistory();
  ASSERT_TRUE(shown) << shown.error().Message();
  EXPECT_EQ(shown->opened, std::vector<std::string>{urgent.Link}) << "the message's own link, in the browser";
  EXPECT_EQ(r["problems"], Json::array());
  for (const char* shot : {"urgent-banner-light.png", "urgent-banner-dark.png", "urgent-banner-long-word-light.png",
                           "urgent-banner-long-word-dark.png"})
    EXPECT_TRUE(std::filesystem::exists(kShots + "/" + shot)) << shot;
}

}  // namespace
}  // namespace brisel::ui
