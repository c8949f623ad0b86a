// What pushed screens sideways, in Debian's chromium (frontend/test/
// narrow.mjs) against the built interface on a settings file with a
// password: a website's name longer than DNS carries is refused with a
// sentence; the longest name it carries, allowed and saved with the
// password, leaves the action bar's field, "Discard" and "Save changes"
// inside the window and clickable at 1280 and 900 px, and its entry inside
// its card, not counting down until the password agreed; the Settings tabs
// fit their column from 900 to 990 px in both themes. A partner's name
// holding a right-to-left override turns no sentence round. Screenshots
// under build/cmd/brisel/shots/. Skipped without chromium or Playwright.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/json.h"
#include "internal/configfile/store.h"
#include "internal/guard/password.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

TEST(UiBrowserNarrow, LongNamesAndNarrowWindowsStayOnScreen) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-narrow");
  config::Config stored = ReadySettings();
  stored.Protection.PasswordHash = guard::NewHash("correct horse").value().Text();
  const std::string settings = config::DefaultPath().value();
  ASSERT_TRUE(config::Save(settings, stored));
  const std::string bin = InterfaceBesideEngine(tmp);
  RunningUI ui({bin + "/brisel", "-verbose"}, machine.Root(), tmp.Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  const Json r = RunPageScript("narrow.mjs", ui.URL());
  ASSERT_FALSE(r.contains("error")) << r.dump(1);
  EXPECT_EQ(r["problems"], Json::array());

  // A 300-letter label: refused, in a sentence, and nothing added.
  const Json& refused = r["refused"];
  ASSERT_EQ(refused["toasts"].size(), 1u) << refused;
  EXPECT_EQ(refused["toasts"][0]["title"], "That name is too long for a website");
  EXPECT_EQ(refused["toasts"][0]["body"],
            "The name you typed is longer than a website's can be: it holds at most 253 characters, and at most 63 "
            "between two dots.");
  EXPECT_EQ(refused["entries"], 0);
  EXPECT_EQ(refused["label64"], 0) << "a label of 64 is refused too";

  // The longest name DNS carries: its time does not run before it is saved.
  const std::string unsaved = r["unsaved"];
  EXPECT_TRUE(unsaved.ends_with(" \u00B7 not saved yet")) << unsaved;
  const std::string saved = r["saved"];
  EXPECT_TRUE(saved.ends_with(" min left") || saved.ends_with("1h 00m left")) << saved;
  for (const std::string& line : {unsaved, saved}) {
    EXPECT_TRUE(line.starts_with(" until ") && line[9] == ':' && line.find('M') == std::string::npos)
        << "a 24-hour clock: " << line;
  }
  for (const char* width : {"wide", "narrow"}) {
    SCOPED_TRACE(width);
    const Json& at = r[width];
    for (const char* part : {"field", "discard", "save"}) {
      EXPECT_EQ(at[part]["inside"], true) << part << " " << at;
      EXPECT_EQ(at[part]["clickable"], true) << part << " " << at;
    }
    EXPECT_LE(at["entry"]["overflow"].get<int>(), 0) << at;
    EXPECT_LE(at["entry"]["pastCard"].get<int>(), 0) << at;
    EXPECT_LE(at["entry"]["cardPastWindow"].get<int>(), 0) << at;
    EXPECT_LE(at["sideways"]["window"].get<int>(), 0) << at;
  }
  config::Config after;
  ASSERT_TRUE(config::Load(settings, &after));
  ASSERT_EQ(after.Filtering.AllowFor.size(), 1u);
  EXPECT_EQ(after.Filtering.AllowFor[0].Site.size(), 253u);

  // Every narrow width, both themes, the last tab chosen: nothing sideways.
  ASSERT_EQ(r["tabs"].size(), 8u) << r["tabs"];
  for (const Json& t : r["tabs"]) {
    EXPECT_LE(t["strip"]["overflow"].get<int>(), 0) << t;
    EXPECT_LE(t["strip"]["lastPastStrip"].get<int>(), 0) << t;
    EXPECT_LE(t["sideways"]["window"].get<int>(), 0) << t;
    EXPECT_LE(t["sideways"]["page"].get<int>(), 0) << t;
    EXPECT_EQ(t["sideways"]["scrolled"], 0) << t;
    EXPECT_EQ(t["about"]["inside"], true) << t;
  }
}

TEST(UiBrowserNarrow, APartnersNameTurnsNoSentenceRound) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-partner-name");
  config::Config stored = ReadySettings();
  // Stored before names were kept without direction controls.
  stored.Protection.Partner = config::Partner{"Sam\u202Eevil", "0123456789abcdef", Time::Now()};
  ASSERT_TRUE(config::Save(config::DefaultPath().value(), stored));
  RunningUI ui({kUi}, machine.Root(), tmp.Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  const Json r = RunPageScript("narrow.mjs", ui.URL(), {{"mode", "partner"}});
  ASSERT_FALSE(r.contains("error")) << r["error"];
  EXPECT_EQ(r["problems"], Json::array());
  EXPECT_TRUE(r["partner"]["card"].get<std::string>().starts_with("Samevil's phone holds the key.")) << r["partner"];
  EXPECT_EQ(r["partner"]["password"], "While Samevil is your accountability partner, their code is asked for instead of the password.");
  EXPECT_EQ(r["partner"]["layer"], "The code from Samevil's phone, asked for when a change takes protection away.")
      << "the engine's words name the partner so too";
}

}  // namespace
}  // namespace brisel::ui
