// The extension commands as a person runs them: the built brisel-svc,
// elevated on a simulated machine, showing, enforcing, releasing and
// lifting force-installed extensions, with the password asked where an edit
// takes protection away.
#include "cmd/brisel-svc/commands/extensions.h"

#include <filesystem>

#include "cmd/brisel-svc/cmd_test_util.h"
#include "internal/dohguard/testing.h"
#include "internal/extrules/extrules.h"
#include "internal/platform/script.h"
#include "internal/platform/token.h"
#include "internal/platform/folders.h"

namespace brisel::svc {
namespace {

using testing::CommandTest;
namespace reg = dohguard::testing;

using dohguard::testing::kChromeList;
const std::string kPure = std::string(extrules::Catalogue()[0].Chrome) + ";" + std::string(extrules::kChromeUpdateURL);

class ExtensionCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    if (!platform::IsElevated()) GTEST_SKIP() << "extension policy is written by an elevated process";
  }
  // Beside the statistics database of a console run: the account's roaming folder.
  std::string snapshot() {
    return JoinPath(JoinPath(platform::KnownFolderPath(platform::KnownFolder::kRoamingAppData).value(), "Brisel"),
                    "extension-snapshot.json");
  }
  bool enforced() {
    auto v = reg::Get(kChromeList, "1");
    return v && v->text == kPure;
  }
};

TEST_F(ExtensionCommands, ShowOnAFreshMachine) {
  save(config::Default());
  auto r = run({"-show-extensions"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  const std::string pure = extrules::Catalogue()[0].Chrome, pureEdge = extrules::Catalogue()[0].Edge;
  const std::string quel = extrules::Catalogue()[1].Chrome, quelEdge = extrules::Catalogue()[1].Edge;
  const std::string fx = extrules::Catalogue()[0].Firefox, quelFx = extrules::Catalogue()[1].Firefox;
  EXPECT_EQ(r.Out, "settings file: " + settings_ + "\nextension enforcement: on\n\n" +
                       "EXTENSION  WANTED  BROWSER          STORE ID                          STATE\n"
                       "Pureshade  no      Google Chrome    " + pure + "  not enforced\n"
                       "                   Chromium         " + pure + "  not enforced\n"
                       "                   Brave            " + pure + "  not enforced\n"
                       "                   Vivaldi          " + pure + "  not enforced\n"
                       "                   Microsoft Edge   " + pureEdge + "  not enforced\n"
                       "                   Mozilla Firefox  " + fx + std::string(34 - fx.size(), ' ') + "not enforced\n"
                       "Quellet    no      Google Chrome    " + quel + "  not enforced\n"
                       "                   Chromium         " + quel + "  not enforced\n"
                       "                   Brave            " + quel + "  not enforced\n"
                       "                   Vivaldi          " + quel + "  not enforced\n"
                       "                   Microsoft Edge   " + quelEdge + "  not enforced\n"
                       "                   Mozilla Firefox  " + quelFx + std::string(34 - quelFx.size(), ' ') +
                       "not enforced\n"
                       "\nelevated: true\nsnapshot: none at " + snapshot() +
                       " — Brisel has not changed any extension policy\n"
                       "\nBrowsers read policy at launch, so an already-running browser picks this up\n"
                       "only after it is fully restarted.\n");
}

TEST_F(ExtensionCommands, EnforceReleaseAndRestore) {
  save(config::Default());
  auto bad = run({"-enforce-extension", "quellet", "-extension-xpi", "http://x.example/q.xpi"});
  EXPECT_EQ(bad.Code, 1);
  EXPECT_NE(bad.Err.find("install URL for Quellet is \"http://x.example/q.xpi\""), std::string::npos) << bad.Err;
  EXPECT_TRUE(load().Extensions.Rules.empty());

  auto on = run({"-enforce-extension", "  PURESHADE "});
  ASSERT_EQ(on.Code, 0) << on.Err;
  EXPECT_EQ(on.Out, "Enforcing Pureshade in " + settings_ + "\n");
  EXPECT_EQ(load().Extensions.Rules, (std::vector<extrules::Rule>{{"pureshade", ""}}));
  EXPECT_TRUE(enforced());
  auto show = run({"-show-extensions"});
  EXPECT_NE(show.Out.find("Pureshade  yes     Google Chrome    "), std::string::npos) << show.Out;
  EXPECT_NE(show.Out.find("enforced — force-installed by policy\n"), std::string::npos) << show.Out;
  EXPECT_NE(show.Out.find("snapshot: " + snapshot() + "\nextension policy snapshot applied "), std::string::npos);

  auto none = run({"-release-extension", "quellet"});
  ASSERT_EQ(none.Code, 0) << none.Err;
  EXPECT_EQ(none.Out, "quellet was not being enforced.\n");

  auto off = run({"-release-extension", "pureshade"});
  ASSERT_EQ(off.Code, 0) << off.Err;
  EXPECT_EQ(off.Out, "Released pureshade in " + settings_ + "\n");
  EXPECT_FALSE(enforced());
  EXPECT_FALSE(FileExists(snapshot()));

  ASSERT_EQ(run({"-enforce-extension", "pureshade"}).Code, 0);
  auto restored = run({"-restore-extensions"});
  ASSERT_EQ(restored.Code, 0) << restored.Err;
  EXPECT_EQ(restored.Out,
            "Removed 12 extension policy entr(ies).\nThe settings file may still list them; use -release-extension "
            "so a running service does not put them back.\n\nAn extension already installed stays installed — it "
            "simply becomes removable again.\n");
  EXPECT_FALSE(enforced());
  EXPECT_EQ(load().Extensions.Rules.size(), 1u);
}

// Fault mended: an administrator's own force-install of a catalogue
// extension, there before Brisel enforced it, was removed when Brisel let
// go (an entry matching the catalogue counted as Brisel's): the Chrome
// forcelist entry, even written in capitals with a trailing blank, its
// update address, Firefox's locked entry and its settings member. Brisel
// records what was there first and leaves it, however it lets go.
TEST_F(ExtensionCommands, LettingGoLeavesAnAdministratorsOwnForceInstall) {
  const extrules::Extension& pure = extrules::Catalogue()[0];
  const std::string settingsKey = dohguard::testing::kChrome + "\\ExtensionSettings\\" + std::string(pure.Chrome);
  const std::string firefox = "SOFTWARE\\Policies\\Mozilla\\Firefox";
  const std::string locked = firefox + "\\Extensions\\Locked";
  const std::string member =
      extrules::mergeFirefoxSettings("", extrules::Resolve({{"pureshade", ""}}).value()).value();
  struct Own {
    std::string key, name;
    platform::RegValue value;
  };
  const Own own[] = {
      {kChromeList, "5", platform::RegValue::Sz(ToUpper(kPure) + " ")},
      {settingsKey, "installation_mode", platform::RegValue::Sz("force_installed")},
      {settingsKey, "update_url", platform::RegValue::Sz(std::string(extrules::kChromeUpdateURL))},
      {locked, "3", platform::RegValue::Sz(std::string(pure.Firefox))},
      {firefox, "ExtensionSettings", platform::RegValue::Sz(member)},
  };
  const std::vector<std::string> release = {"-release-extension", "pureshade", "-password", "correct horse"};
  struct Case {
    std::string name;
    std::vector<std::string> enforce;  // after pureshade
    std::vector<std::string> letGo;
  };
  const Case cases[] = {
      {"released, the last one", {}, release},
      {"released, another one still enforced", {"quellet"}, release},
      {"every extension lifted", {}, {"-restore-extensions", "-password", "correct horse"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save(withPassword());
    for (const Own& o : own) ASSERT_TRUE(reg::Put(o.key, o.name, o.value));
    auto on = run({"-enforce-extension", "pureshade"});
    ASSERT_EQ(on.Code, 0) << on.Err;
    for (const std::string& id : c.enforce) ASSERT_EQ(run({"-enforce-extension", id}).Code, 0);
    EXPECT_TRUE(reg::Get(dohguard::testing::kChrome + "\\ExtensionInstallForcelist", "5")) << "found in place";
    auto off = run(c.letGo);
    ASSERT_EQ(off.Code, 0) << off.Out << off.Err;
    for (const Own& o : own) {
      if (!c.enforce.empty() && o.name == "ExtensionSettings") {
        EXPECT_TRUE(extrules::firefoxSettingsHas(reg::Get(o.key, o.name).value_or(platform::RegValue{}).text,
                                                 pure.Firefox));
        continue;
      }
      EXPECT_EQ(reg::Get(o.key, o.name), o.value) << o.key << "\\" << o.name;
    }
    ASSERT_EQ(run({"-restore-extensions", "-password", "correct horse"}).Code, 0);
    for (const Own& o : own) (void)reg::Delete(o.key, o.name);  // a lift without a record sweeps them too
    std::filesystem::remove(snapshot());
  }
}

// Fault mended: a lift that fails part-way said it had removed nothing,
// whatever it had. It names what it removed before failing, and the next
// run removes just what was left.
TEST_F(ExtensionCommands, ARestoreThatFailsPartWaySaysWhatItRemoved) {
  struct Case {
    std::string name;
    std::vector<std::string> unopenable;  // policy keys that refuse to open
    int left;                              // entries the failed run leaves
  };
  const std::string pureChrome = extrules::Catalogue()[0].Chrome;
  const Case cases[] = {
      {"one browser's list", {"SOFTWARE\\Policies\\Microsoft\\Edge\\ExtensionInstallForcelist"}, 1},
      {"the first browser's list and its settings",
       {kChromeList, dohguard::testing::kChrome + "\\ExtensionSettings\\" + pureChrome}, 2},
      {"the last browser's settings value", {"SOFTWARE\\Policies\\Mozilla\\Firefox"}, 1},
  };
  const int all = 12;  // five Chromium browsers' list entry and settings key, Firefox's list and value
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save(config::Default());
    ASSERT_EQ(run({"-enforce-extension", "pureshade"}).Code, 0);
    for (const std::string& key : c.unopenable) ASSERT_TRUE(platform::script::FailWith("RegOpenKey", 5, key, -1));
    auto failed = run({"-restore-extensions"});
    EXPECT_EQ(failed.Code, 1) << failed.Out;
    EXPECT_NE(failed.Err.find("removed " + std::to_string(all - c.left) +
                              " policy entr(ies), then failed: "),
              std::string::npos)
        << failed.Err;
    ASSERT_TRUE(platform::script::ClearFailures());
    auto rest = run({"-restore-extensions"});
    EXPECT_EQ(rest.Code, 0) << rest.Err;
    EXPECT_TRUE(rest.Out.starts_with("Removed " + std::to_string(c.left) + " extension policy entr(ies).\n"))
        << rest.Out;
    EXPECT_FALSE(FileExists(snapshot()));
  }
}

// Fault mended: lifting every enforced extension, releasing one, and
// pointing an enforced one at another install address all take protection
// away, so each asks the settings password; enforcing a new one does not.
TEST_F(ExtensionCommands, LooseningAsksThePassword) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    bool enforcedAfter;
  };
  const Case cases[] = {
      {"restore without the password", {"-restore-extensions"}, 1, true},
      {"restore with a wrong one", {"-restore-extensions", "-password", "wrong horse"}, 3, true},
      {"restore with the password", {"-restore-extensions", "-password", "correct horse"}, 0, false},
      {"release with a wrong one", {"-release-extension", "pureshade", "-password", "wrong horse"}, 3, true},
      {"another address without the password",
       {"-enforce-extension", "pureshade", "-extension-xpi", "https://elsewhere.example/p.xpi"}, 1, true},
      {"another address with the password",
       {"-enforce-extension", "pureshade", "-extension-xpi", "https://elsewhere.example/p.xpi", "-password",
        "correct horse"},
       0, true},
      {"a new extension without the password", {"-enforce-extension", "quellet"}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config cfg = withPassword();
    cfg.Extensions.Rules = {{"pureshade", "https://addons.example/p.xpi"}};
    save(cfg);
    ASSERT_EQ(run({"-enforce-extension", "pureshade", "-extension-xpi", "https://addons.example/p.xpi"}).Code, 0);
    ASSERT_TRUE(enforced());
    auto r = run(c.args);
    EXPECT_EQ(r.Code, c.code) << r.Out << r.Err;
    EXPECT_EQ(enforced(), c.enforcedAfter);
    if (c.code != 0) {
      EXPECT_EQ(load().Extensions.Rules, cfg.Extensions.Rules);
    }
    ASSERT_EQ(run({"-restore-extensions", "-password", "correct horse"}).Code, 0);
  }
}

}  // namespace
}  // namespace brisel::svc
