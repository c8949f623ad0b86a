// First-run setup, the accountability partner's dialog and the Protection
// and Recovery screens in Debian's chromium (frontend/test/protection.mjs),
// each on a machine of its own: settings that cannot be read, where
// skipping setup fails and says so; an empty settings folder answered "Not
// now", then opened again and cancelled; an empty settings folder set up with a partner whose first code the
// script computes from the shown secret, read back with the real engine's
// -status -json; a partner whose removal already waits, on an
// administrator account set up for someone else; and a partner added while
// an unrelated change waits, whom nothing says is being removed. Screenshots in
// both themes under build/cmd/brisel/shots/. Skipped without chromium or
// Playwright.
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/config/pending.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/guard/password.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

const char kGarbled[] = "{\"filtering\": {\"block\": [\"example.com\"";

// Filtering switched off under a one-hour delay, still waiting, and
// partner Sam added since: the waiting change names no partner either way.
void partnerAddedWhileAChangeWaits(const std::string& settings) {
  config::Config before = ReadySettings();
  before.Protection.UnblockDelay = Hour;
  config::Config stored = before;
  stored.Protection.Partner = config::Partner{"Sam", "fedcba9876543210", Time::Now()};
  ASSERT_TRUE(config::Save(settings, stored));
  config::PendingChange off;
  off.RequestedAt = Time::Now();
  off.ApplyAfter = off.RequestedAt + Hour;
  off.Reasons = {"filtering switched off"};
  off.Base = before;
  off.Settings = before;
  off.Settings.Filtering.Enabled = false;
  ASSERT_TRUE(config::SavePending(config::PendingPath(settings), off));
}

// A machine of the test's own with the interface running on it.
struct Machine {
  std::unique_ptr<platform::ScopedMachine> sim = std::make_unique<platform::ScopedMachine>();
  std::string settings = config::DefaultPath().value();
  std::unique_ptr<RunningUI> ui;

  void Start(const std::string& bin, const std::string& out) {
    ui = std::make_unique<RunningUI>(std::vector<std::string>{bin + "/brisel", "-verbose"}, sim->Root(), out);
  }
};

// A partner in force, a password, and their removal already waiting, as
// the engine records it.
void partnerRemovalWaiting(const std::string& settings) {
  config::Config stored = ReadySettings();
  stored.Protection.PasswordHash = guard::NewHash("correct horse").value().Text();
  stored.Protection.Partner = config::Partner{"Robin", "0123456789abcdef", Time::Now() - Hour * 48};
  // Set up for someone else: the browser lock and no private browsing.
  stored.Lock.Enabled = stored.Browsers.BlockIncognito = true;
  ASSERT_TRUE(config::Save(settings, stored));
  config::PendingChange removal;
  removal.RequestedAt = Time::Now();
  removal.ApplyAfter = removal.RequestedAt + Hour * 168;
  removal.Reasons = {"accountability partner removed"};
  removal.Base = stored;
  removal.Settings = stored;
  removal.Settings.Protection.Partner = {};
  ASSERT_TRUE(config::SavePending(config::PendingPath(settings), removal));
}

TEST(UiBrowserProtection, FirstRunPartnerProtectionAndRecovery) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  testsupport::TempDir tmp("ui-protection");
  const std::string bin = InterfaceBesideEngine(tmp);

  // Each machine is prepared while it is the current one; the last,
  // "fresh", stays current for reading its settings back.
  Machine garbled;
  ASSERT_TRUE(MakeDirs(DirName(garbled.settings)));
  ASSERT_TRUE(WriteFileAtomic(garbled.settings, kGarbled));
  Machine notNow;
  Machine partnered;
  partnerRemovalWaiting(partnered.settings);
  const std::string pendingBefore = ReadFile(config::PendingPath(partnered.settings)).value();
  const std::string partneredBefore = ReadFile(partnered.settings).value();
  Machine addedWhileWaiting;
  partnerAddedWhileAChangeWaits(addedWhileWaiting.settings);
  Machine fresh;
  ASSERT_FALSE(std::filesystem::exists(DirName(fresh.settings))) << "an empty settings folder";

  Json urls = Json::object();
  for (auto [name, m] : std::vector<std::pair<std::string, Machine*>>{
           {"garbled", &garbled}, {"notNow", &notNow}, {"partnered", &partnered},
           {"addedWhileWaiting", &addedWhileWaiting}, {"fresh", &fresh}}) {
    m->Start(bin, tmp.Path(name + ".out"));
    ASSERT_TRUE(m->ui->Started()) << name << ": " << m->ui->Err();
    urls[name] = m->ui->URL();
  }
  std::filesystem::create_directories(kShots);
  const std::string got = dnstest::RunCommand(
      {"node", kTests + "/protection.mjs", CompactJSON(Json{{"urls", urls}, {"shots", kShots}})});
  auto r = ParseJSON(got);
  ASSERT_TRUE(r && r->is_object()) << got;
  ASSERT_FALSE(r->contains("error")) << (*r)["error"].get<std::string>();
  EXPECT_EQ((*r)["problems"], Json::array());

  // A partner added while another change waits is not being removed.
  const Json& added = (*r)["addedWhileWaiting"];
  EXPECT_NE(added["badge"], "removing") << added;
  EXPECT_EQ(added["card"].get<std::string>().find("Removal requested"), std::string::npos) << added;
  EXPECT_EQ(added["card"].get<std::string>().find("stays your partner until"), std::string::npos) << added;
  EXPECT_TRUE(std::filesystem::exists(kShots + "/partner-added-while-waiting-dark.png"));

  // Skipping over unreadable settings moves on, and says the stamp failed.
  const Json& skip = (*r)["skipFailed"];
  EXPECT_EQ(skip["view"], "dashboard");
  ASSERT_EQ(skip["toasts"].size(), 1u) << skip;
  EXPECT_EQ(skip["toasts"][0]["kind"], "warn");
  EXPECT_EQ(skip["toasts"][0]["title"], "Skipping setup was not recorded");
  EXPECT_NE(skip["toasts"][0]["body"].get<std::string>().find("parsing settings"), std::string::npos) << skip;
  EXPECT_EQ(ReadFile(garbled.settings).value(), kGarbled);

  // "Not now": saved, no partner dialog.
  EXPECT_EQ((*r)["notNow"], (Json{{"dialog", ""}, {"view", "enforcement"}}));
  EXPECT_EQ((*r)["again"], (Json{{"lead", "Pick another goal and Brisel adds what it needs. Running this again only ever adds "
                                           "protection: nothing you have set is loosened."},
                                  {"buttons", {"Set it up", "Cancel"}},
                                  {"view", "settings"},
                                  {"unchanged", true}}));
  config::Config quiet;
  ASSERT_TRUE(config::Load(notNow.settings, &quiet));
  EXPECT_FALSE(quiet.SetupAt.IsZero());
  EXPECT_FALSE(quiet.Protection.Partner.Set());

  // The flow first, "Ask someone I trust" preselected; then protection
  // saved, the change sentences held for the next screen, add-partner open.
  const Json& first = (*r)["first"];
  EXPECT_EQ(first["view"], "setup");
  EXPECT_EQ(first["title"], "Set Brisel up");
  EXPECT_EQ(first["subtitle"], "3 questions \u00b7 about a minute");
  EXPECT_EQ(first["pressed"], Json::parse(R"([[],[],["Ask someone I trust"]])"));
  const Json& after = (*r)["afterSetup"];
  EXPECT_EQ(after["view"], "enforcement");
  EXPECT_EQ(after["dialog"], "Add an accountability partner");
  ASSERT_TRUE(after["setupDone"].is_array()) << after;
  EXPECT_EQ(after["setupDone"][0], "Brisel becomes this machine's resolver, which is what makes any of the rest apply");

  const Json& scan = (*r)["scan"];
  EXPECT_EQ(scan["title"], "Scan this with Sam's phone");
  EXPECT_EQ(scan["img"]["src"], "data:image/svg+xml;");
  EXPECT_EQ(scan["img"]["alt"], "QR code for the partner's authenticator app");
  EXPECT_EQ(scan["img"]["drawn"], true);
  EXPECT_EQ(scan["markup"], 0) << "the picture is never part of the page";
  EXPECT_EQ(scan["fiveDigits"], true) << "five digits keep Add partner disabled";
  EXPECT_EQ(scan["sixDigits"], false) << "\"123 456\" counts as six digits";
  const Json& backup = (*r)["backup"];
  EXPECT_EQ(backup["title"], "Sam is your accountability partner");
  EXPECT_GE(backup["count"].get<int>(), 5);
  EXPECT_EQ(backup["shownAgain"], 0) << "the backup codes show once";
  EXPECT_NE(backup["partnerCard"].get<std::string>().find("Sam's phone holds the key."), std::string::npos) << backup;
  // Removing Sam without a code is held from the first answer: the card
  // never shows the partner gone, and the file still names them.
  const Json& held = (*r)["removeHeld"];
  ASSERT_EQ(held["toasts"].size(), 1u) << held;
  EXPECT_EQ(held["toasts"][0]["title"], "Held back for 7 days") << held;
  EXPECT_EQ(held["badges"], Json::parse(R"(["removing"])")) << held;
  EXPECT_EQ(held["layers"], Json::array({held["layersBefore"]})) << "the layers never counted the partner gone: " << held;
  EXPECT_NE(held["card"].get<std::string>().find("Removal requested"), std::string::npos) << held;
  EXPECT_TRUE(std::filesystem::exists(kShots + "/partner-removal-held-dark.png"));
  auto waiting = config::LoadPending(config::PendingPath(fresh.settings));
  ASSERT_TRUE(waiting) << waiting.error().Message();
  EXPECT_FALSE(waiting->Settings.Protection.Partner.Set());
  EXPECT_EQ(waiting->ApplyAfter - waiting->RequestedAt, Hour * 168);

  int status = -1;
  const std::string engine = dnstest::RunCommand({kSvc, "-status", "-json"}, &status);
  auto st = ParseJSON(engine);
  ASSERT_TRUE(st && st->is_object()) << engine;
  EXPECT_EQ((*st)["filtering"], "on") << engine;
  EXPECT_EQ((*st)["partner"], "Sam") << engine;
  for (const char* group : {"ads", "tracking", "security"}) {
    EXPECT_NE((*st)["categories"].dump().find(group), std::string::npos) << group << ": " << engine;
  }
  config::Config set;
  ASSERT_TRUE(config::Load(fresh.settings, &set));
  EXPECT_TRUE(set.SystemDNS.Apply);
  EXPECT_FALSE(set.SetupAt.IsZero());

  // Protection with a partner whose removal waits.
  const Json& prot = (*r)["protection"];
  EXPECT_EQ(prot["subtitle"], "1 of 5 layers in place");
  EXPECT_EQ(prot["filesAlert"], true);
  EXPECT_EQ(prot["rows"], Json::parse(R"([
    {"name":"File permissions","link":false,"go":""},
    {"name":"Password","link":false,"go":""},
    {"name":"Unblock delay","link":true,"go":"Turn on below"},
    {"name":"Uninstall protection","link":true,"go":"Turn on below"},
    {"name":"Browser policy lockdown","link":true,"go":"Open Browsers"}])"));
  EXPECT_EQ(prot["passwordButtons"], Json::parse(R"(["Change password"])")) << "Remove hidden with a partner";
  EXPECT_EQ(prot["passwordLine"],
            Json::parse(R"(["While Robin is your accountability partner, their code is asked for instead of the password."])"));
  EXPECT_NE(prot["partner"].get<std::string>().find("Removal requested"), std::string::npos) << prot["partner"];
  EXPECT_EQ(prot["adminAlert"], Json::parse(R"(["warn"])")) << "an administrator account, set up for someone else";
  EXPECT_EQ((*r)["turnOn"]["focused"], "SELECT How long a weakening change waits");
  EXPECT_EQ((*r)["removeNow"]["title"], "Remove Robin now?");
  EXPECT_EQ((*r)["removeNow"]["label"], "Code from Robin's phone");
  EXPECT_EQ((*r)["removeNow"]["toasts"],
            Json::parse(R"([{"kind":"bad","title":"The code from Robin's phone is needed","body":"Nothing was changed."}])"));
  EXPECT_EQ(ReadFile(partnered.settings).value(), partneredBefore) << "an empty code changes nothing";
  EXPECT_EQ(ReadFile(config::PendingPath(partnered.settings)).value(), pendingBefore);
  EXPECT_EQ((*r)["openBrowsers"]["browsers"], "lockdown");

  const Json& rec = (*r)["recovery"];
  EXPECT_EQ(rec["withFilter"].size(), 4u) << rec;
  EXPECT_EQ(rec["withFilter"][0], "No internet in any browser");
  ASSERT_EQ(rec["report"].size(), 1u) << rec;
  EXPECT_EQ(rec["report"][0]["title"], "Support report saved");
  EXPECT_NE(rec["report"][0]["body"].get<std::string>().find("support@brisel.app"), std::string::npos) << rec;
  EXPECT_TRUE(rec["report"][0]["body"].get<std::string>().starts_with("C:\\Users\\")) << "named as Windows names it: " << rec;
  EXPECT_EQ(rec["withoutFilter"], Json::parse(R"(["Nothing resolves at all","The service cannot be stopped or removed",
    "A browser still obeys a policy Brisel set"])"));
  for (const char* shot : {"setup", "protection", "recovery", "partner-scan", "partner-backup"}) {
    for (const char* theme : {"light", "dark"}) {
      EXPECT_TRUE(std::filesystem::exists(kShots + "/" + shot + "-" + theme + ".png")) << shot << theme;
    }
  }
}

}  // namespace
}  // namespace brisel::ui
