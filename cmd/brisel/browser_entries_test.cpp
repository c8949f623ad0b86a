// What a person types and presses on the small controls, in Debian's
// chromium through the real interface (frontend/test/entries.mjs): Enter in
// the password dialog sets the password once and leaves no dialog behind; a
// second password change while one runs is refused and the first shows its
// work; About with nothing ever checked does not claim "up to date"; a port
// out of range stays typed with a sentence saying why and is not saved;
// both program pickers open leave no stray text. Screenshots in both themes
// under build/cmd/brisel/shots/. Skipped without chromium or Playwright.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/json.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

TEST(UiBrowserEntries, KeysPortsPickersAndAboutSayWhatIsSo) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-entries");
  const std::string settings = config::DefaultPath().value();
  ASSERT_TRUE(config::Save(settings, ReadySettings()));
  const std::string bin = InterfaceBesideEngine(tmp);
  RunningUI ui({bin + "/brisel", "-verbose"}, machine.Root(), tmp.Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  std::filesystem::create_directories(kShots);
  int status = 0;
  const std::string got = dnstest::RunCommand(
      {"node", kTests + "/entries.mjs", CompactJSON(Json{{"url", ui.URL()}, {"shots", kShots}})}, &status);
  auto r = ParseJSON(got);
  ASSERT_TRUE(r && r->is_object()) << got;
  ASSERT_FALSE(r->contains("error")) << (*r)["error"];
  EXPECT_EQ((*r)["problems"], Json::array());

  EXPECT_EQ((*r)["dialogOpenAfterEnter"], false) << "Enter must not reach the button that opened the dialog";
  EXPECT_EQ((*r)["pressedAfterEnter"], Json::array()) << "Enter pressed nothing outside the dialog";
  EXPECT_TRUE((*r)["busyButton"].is_object()) << "the change shows its work: " << (*r)["busyButton"];
  if ((*r)["busyButton"].is_object()) {
    EXPECT_EQ((*r)["busyButton"]["disabled"], true);
    EXPECT_EQ((*r)["busyButton"]["text"], "Changing the password\u2026");
  }
  EXPECT_EQ((*r)["dialogsAfter"], false);

  const std::string about = (*r)["about"];
  EXPECT_EQ(about.find("up to date"), std::string::npos) << about;

  for (const char* typed : {"70000", "0", "empty"}) {
    const Json& t = (*r)["port"][typed];
    EXPECT_FALSE(t["problem"].get<std::string>().empty()) << typed;
    EXPECT_EQ(t["kept"], std::string(typed) == "empty" ? "" : typed) << "the typed port stays for mending";
    EXPECT_EQ(t["invalid"], "true") << typed;
    EXPECT_EQ(t["drafted"], 53) << typed << ": a refused port is not put in for saving";
  }
  EXPECT_EQ((*r)["port"]["70000"]["problem"], "A port is a whole number from 1 to 65535, so 70000 was not saved.");
  EXPECT_EQ((*r)["portMended"], "5354");

  EXPECT_EQ((*r)["pickerStrayText"], Json::array()) << "no bare text between the pickers";
}

}  // namespace
}  // namespace brisel::ui
