// The Browsers and Network screens in Debian's chromium through the real
// interface on a simulated machine (frontend/test/browsers.mjs): HTTP/3
// shown on with no value in the draft, a stored 60-day age offered between
// 30 days and 3 months, remote-tool ticks writing remote_access.allow, a
// browser exception typed in mixed case checked and saved trimmed and
// lower-cased, the catalogue filter over names and executables, the egress
// switches disabled but kept while egress is off, and an extension wanted
// but not yet applied. Every save is read back with brisel-svc
// -show-config. Screenshots of each tab in both themes under
// build/cmd/brisel/shots/. Skipped without chromium or Playwright.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel-svc/svc_test_util.h"
#include "cmd/brisel/browser_fixture.h"
#include "internal/base/json.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

config::Config BrowsersStored() {
  config::Config c = config::Default();
  c.WebFilter.Enabled = true;
  c.FakeSite.WarnNewSites = true;
  c.FakeSite.NewSiteDays = 60;
  c.RemoteAccess.Block = true;
  c.Lock.Enabled = true;
  c.SystemDNS.Apply = true;  // egress needs the takeover
  c.Egress.Enabled = false;
  c.Egress.BlockDoT = true;
  c.Egress.BlockKnownDoH = false;
  c.Egress.AllowLAN = true;
  return c;
}

// The settings as the engine reads them from the machine's settings file.
Json ShownByEngine(const std::string& root) {
  auto r = svc::testing::RunProgram({kSvc, "-show-config"}, root);
  const size_t at = r.Out.find('{');
  auto j = ParseJSON(at == std::string::npos ? "" : r.Out.substr(at));
  return j ? *j : Json();
}

TEST(UiBrowsersScreens, EditsLandInTheSettingsAsShown) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-browsers");
  ASSERT_TRUE(config::Save(config::DefaultPath().value(), BrowsersStored()));
  RunningUI ui({kUi}, machine.Root(), tmp.Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  std::filesystem::create_directories(kShots);
  const std::string got = dnstest::RunCommand(
      {"node", kTests + "/browsers.mjs", CompactJSON(Json{{"url", ui.URL()}, {"shots", kShots}})});
  auto r = ParseJSON(got);
  ASSERT_TRUE(r && r->is_object()) << got;
  ASSERT_FALSE(r->contains("error")) << (*r)["error"] << "\nshown: " << (*r)["seen"];
  EXPECT_EQ((*r)["problems"], Json::array());

  EXPECT_EQ((*r)["subtitle"], "Enterprise policy, written to a registry key a standard user cannot change");
  EXPECT_EQ((*r)["quicStored"], true);
  EXPECT_EQ((*r)["quicAbsent"], true) << "no value in the draft reads as on";
  EXPECT_EQ((*r)["ages"]["labels"],
            Json::parse(R"(["Under 30 days","Under 60 days","Under 3 months","Under a year"])"));
  EXPECT_EQ((*r)["ages"]["chosen"], "60");

  const Json tools = (*r)["tools"];
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ((*r)["allowAfterUnticks"], tools) << "each untick allows its tool";
  EXPECT_EQ((*r)["allowAfterTick"], Json::array({tools[1]})) << "ticking again takes the id out";
  EXPECT_EQ((*r)["tickAsked"], false) << "stopping a tool again saves quietly";

  EXPECT_EQ((*r)["extBadge"], Json::array({"not applied yet"})) << "wanted in the draft, not yet saved";
  EXPECT_EQ((*r)["extBadgeSaved"], Json::array({"not applied yet"})) << "no engine has applied it";
  EXPECT_EQ((*r)["extCount"], "1");

  EXPECT_EQ((*r)["refused"], "Brisel already filters that browser, so it is never blocked.");
  EXPECT_EQ((*r)["checked"], Json::parse(R"(["chrome.exe","opera.exe"])")) << "asked trimmed and lower-cased";
  EXPECT_EQ((*r)["refusedKept"], "chrome.exe") << "a refused name stays in its field for mending";
  EXPECT_EQ((*r)["lockAllow"], Json::array({"opera.exe"}));
  EXPECT_GT((*r)["catalogueSize"].get<int>(), 10);
  for (const auto& [text, names] : (*r)["filtered"].items()) EXPECT_FALSE(names.empty()) << text;
  EXPECT_NE((*r)["filtered"]["OPERA"].dump().find("\"Opera\""), std::string::npos) << (*r)["filtered"]["OPERA"];
  EXPECT_NE((*r)["filtered"]["IEXPLORE"].dump().find("Internet Explorer"), std::string::npos)
      << "matched by its executable alone: " << (*r)["filtered"]["IEXPLORE"];

  EXPECT_EQ((*r)["subtitleNetwork"], "Who this machine may ask, and what it reads before asking");
  EXPECT_EQ((*r)["egressOff"][1], Json::parse(R"(["Also block DNS-over-TLS",true,true])"));
  EXPECT_EQ((*r)["egressOff"][2], Json::parse(R"(["Also block known DNS-over-HTTPS addresses",false,true])"));
  EXPECT_EQ((*r)["egressOff"][3], Json::parse(R"(["Allow DNS to this machine's own network",true,true])"));
  EXPECT_EQ((*r)["egressOn"][1], Json::parse(R"(["Also block DNS-over-TLS",true,false])"));
  EXPECT_EQ((*r)["blankKeptOutOfDraft"], true);

  const Json shown = ShownByEngine(machine.Root());
  ASSERT_TRUE(shown.is_object()) << "brisel-svc -show-config";
  EXPECT_EQ(shown["remote_access"]["allow"], Json::array({tools[1]}));
  EXPECT_EQ(shown["browser_lock"]["allow"], Json::array({"opera.exe"}));
  EXPECT_EQ(shown["extensions"]["rules"], Json::parse(R"([{"id":"pureshade"}])"));
  EXPECT_EQ(shown["egress"]["enabled"], true);
  EXPECT_EQ(shown["egress"]["block_dot"], true) << "kept while egress was off";
  EXPECT_EQ(shown["egress"]["allow_lan"], true) << "kept while egress was off";
  EXPECT_EQ(shown["egress"]["allow"], Json::array({"10.0.0.0/8"}));
  EXPECT_EQ(shown["phishing"]["new_site_days"], 60);
  for (const char* shot : {"browsers-lockdown", "browsers-extensions", "browsers-lock", "network"}) {
    for (const char* theme : {"-light.png", "-dark.png"})
      EXPECT_TRUE(std::filesystem::exists(kShots + "/" + shot + theme)) << shot << theme;
  }
}

}  // namespace
}  // namespace brisel::ui
