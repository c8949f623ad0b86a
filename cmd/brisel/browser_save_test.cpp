// The page's save in Debian's chromium (frontend/test/onesave.mjs), on a
// settings file with a password and an hour's unblock delay: every save is
// one call and the page acts on that one answer. An added block is written
// by one quiet call; a removal comes back from its one quiet call asking
// for the password, and pressed with it is one call whose answer, held
// until an hour from now, is what the page shows. The removal then waits
// as the pending change and the settings file never holds it. Screenshots
// in both themes under build/cmd/brisel/shots/. Skipped without chromium
// or Playwright.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/json.h"
#include "internal/config/pending.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/guard/password.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

TEST(UiBrowserSave, OneCallPerSaveAndThePageShowsItsAnswer) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-save");
  config::Config stored = ReadySettings();
  stored.Filtering.Block = {"a.test", "b.test"};
  stored.Protection.PasswordHash = guard::NewHash("correct horse").value().Text();
  stored.Protection.UnblockDelay = Hour;
  const std::string settings = config::DefaultPath().value();
  ASSERT_TRUE(config::Save(settings, stored));
  const std::string bin = InterfaceBesideEngine(tmp);
  RunningUI ui({bin + "/brisel", "-verbose"}, machine.Root(), tmp.Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  const Time started = Time::Now();
  const Json got = RunPageScript("onesave.mjs", ui.URL());
  const Json* r = &got;
  ASSERT_FALSE(r->contains("error")) << (*r)["error"];
  EXPECT_EQ((*r)["problems"], Json::array());

  const Json quiet = (*r)["quiet"];
  ASSERT_EQ(quiet.size(), 1u) << "one call for the quiet save: " << quiet;
  EXPECT_EQ(quiet[0]["method"], "SaveSettings");
  EXPECT_EQ(quiet[0]["askFirst"], true);
  EXPECT_EQ(quiet[0]["outcome"], "written");

  const Json asked = (*r)["asked"];
  ASSERT_EQ(asked.size(), 1u) << "one call, and no check before it: " << asked;
  EXPECT_EQ(asked[0]["outcome"], "toConfirm");
  EXPECT_EQ(asked[0]["secret"], "password");
  EXPECT_EQ((*r)["askedFor"], "Settings password") << "the bar asks for what the answer named";

  const Json pressed = (*r)["pressed"];
  ASSERT_EQ(pressed.size(), 1u) << "one call for the pressed save: " << pressed;
  EXPECT_EQ(pressed[0]["method"], "SaveSettings");
  EXPECT_EQ(pressed[0]["askFirst"], false);
  EXPECT_EQ(pressed[0]["outcome"], "held");
  auto until = Time::ParseRFC3339(pressed[0]["heldUntil"].get<std::string>());
  ASSERT_TRUE(until) << pressed;
  EXPECT_GE(*until, started + Hour);
  EXPECT_LE(*until, Time::Now() + Hour);
  const std::string toast = (*r)["toast"];
  EXPECT_NE(toast.find("It weakens protection, so it takes effect in 1 hour."), std::string::npos) << toast;

  config::Config after;
  ASSERT_TRUE(config::Load(settings, &after));
  EXPECT_EQ(after.Filtering.Block, (std::vector<std::string>{"a.test", "b.test", "quiet.test"}))
      << "the added block written, the removal never in the file";
  auto held = config::LoadPending(config::PendingPath(settings));
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_EQ(held->Settings.Filtering.Block, (std::vector<std::string>{"b.test", "quiet.test"}));
  EXPECT_LE(held->ApplyAfter, *until + Second) << "the page was told when it lands";
  EXPECT_GE(held->ApplyAfter + Second, *until);
  for (const char* shot : {"held-save-light.png", "held-save-dark.png"})
    EXPECT_TRUE(std::filesystem::exists(kShots + "/" + shot)) << shot;
}

}  // namespace
}  // namespace brisel::ui
