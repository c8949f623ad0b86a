// Every box that takes a website's name says the same words for the same
// name, in Debian's chromium through the real interface (frontend/test/
// siteboxes.mjs): an international name is answered with the name DNS
// carries for it, in the words the blocklist's own check uses; a name
// ending in two dots, or one longer than DNS carries, is refused on the
// page in a sentence and never reaches the settings to fail there; nothing
// refused is added. Screenshots in both themes under build/cmd/brisel/
// shots/. Skipped without chromium or Playwright.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "internal/configfile/store.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

struct Name {
  const char* typed;
  std::string said;  // what every box that takes a site says
};

TEST(UiBrowserSiteBoxes, EveryBoxSaysTheSameWordsForTheSameName) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  const std::string l64(64, 'a');
  const Name names[] = {
      {"b\u00FCcher.example.com",
       "DNS carries this name differently \u2014 DNS carries b\u00FCcher.example.com as xn--bcher-kva.example.com. "
       "Write xn--bcher-kva.example.com instead."},
      {"name.example.com..", "That is not a website \u2014 Type a domain, such as example.com."},
      {"", "That name is too long for a website \u2014 The name you typed is longer than a website's can be: it "
           "holds at most 253 characters, and at most 63 between two dots."},
  };
  const std::string longName = l64 + ".example.com";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-siteboxes");
  config::Config stored = ReadySettings();
  stored.Browsers.BlockNotifications = true;
  const std::string settings = config::DefaultPath().value();
  ASSERT_TRUE(config::Save(settings, stored));
  const std::string bin = InterfaceBesideEngine(tmp);
  RunningUI ui({bin + "/brisel", "-verbose"}, machine.Root(), tmp.Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  Json typed = Json::array();
  for (const Name& n : names) typed.push_back(*n.typed ? n.typed : longName);
  const Json r = RunPageScript("siteboxes.mjs", ui.URL(), {{"names", typed}});
  ASSERT_FALSE(r.contains("error")) << r.dump(1);
  EXPECT_EQ(r["problems"], Json::array());

  for (const char* box : {"allow-for", "limit", "plan", "notifications"}) {
    SCOPED_TRACE(box);
    for (const Name& n : names) {
      const std::string name = *n.typed ? n.typed : longName;
      EXPECT_EQ(r["words"][box][name], n.said) << name;
    }
    EXPECT_EQ(r["added"][box], 0) << "a refused name is not added";
  }
  // The blocklist's own check names the same form for the international
  // name, and none of its words is a raw validation error.
  const std::string intl = r["words"]["blocklist"]["b\u00FCcher.example.com"];
  EXPECT_NE(intl.find("Write xn--bcher-kva.example.com instead."), std::string::npos) << intl;
  for (const auto& [box, said] : r["words"].items()) {
    for (const auto& [name, words] : said.items()) {
      const std::string w = words;
      EXPECT_EQ(w.find("want a bare domain"), std::string::npos) << box << " " << name << ": " << w;
      EXPECT_EQ(w.find("filtering."), std::string::npos) << box << " " << name << ": " << w;
    }
  }
  // Nothing refused reached the settings.
  config::Config after;
  ASSERT_TRUE(config::Load(settings, &after));
  EXPECT_TRUE(after.Filtering.AllowFor.empty());
  EXPECT_TRUE(after.Browsers.NotificationSites.empty());
}

}  // namespace
}  // namespace brisel::ui
