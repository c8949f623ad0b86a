// Every focus sound played in Debian's chromium through the built interface
// (frontend/test/sounds.mjs): the eight with recordings play from the
// recordings the build made and the program serves under sounds/, each a
// loop of its length with no drop at its seam; the three noises play from
// their recipes. Café and Library, which have no recipe, used to fail with
// "this sound is missing from the installation", and no sound had its
// recording. Skipped without chromium or Playwright.
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/json.h"
#include "internal/configfile/store.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

TEST(UiBrowserSounds, EverySoundPlaysRecordingsFromTheirFiles) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-sounds");
  ASSERT_TRUE(config::Save(config::DefaultPath().value(), ReadySettings()));
  RunningUI ui({kUi}, machine.Root(), tmp.Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  const Json r = RunPageScript("sounds.mjs", ui.URL());
  ASSERT_FALSE(r.contains("error")) << r["error"];
  EXPECT_EQ(r["problems"], Json::array());
  EXPECT_EQ(r["toasts"], Json::array()) << "no sound failed to play";

  // Loop lengths in seconds: a recording's is its file's less the seam the
  // player blends; a recipe's is the recipe's own.
  const std::map<std::string, double> recorded = {{"rain", 40},  {"ocean", 48}, {"wind", 60},    {"fire", 40},
                                                  {"night", 60}, {"cafe", 60},  {"library", 60}, {"calm", 96}};
  const std::map<std::string, double> synthesised = {{"brown", 30}, {"pink", 30}, {"white", 30}};
  ASSERT_EQ(r["sounds"].size(), recorded.size() + synthesised.size()) << r["sounds"];
  for (const auto& [id, s] : r["sounds"].items()) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(s["playing"].get<bool>()) << s;
    if (!s["playing"].get<bool>()) continue;  // its toast is in s
    const bool fromFile = recorded.count(id) > 0;
    EXPECT_EQ(s["from"], fromFile ? "recording" : "recipe") << s;
    EXPECT_NEAR(s["seconds"].get<double>(), fromFile ? recorded.at(id) : synthesised.at(id), 0.05) << s;
    EXPECT_GT(s["seam"].get<double>(), 0.5) << "no drop in loudness where the loop wraps: " << s;
    if (fromFile) {
      EXPECT_EQ(s["answer"], (Json{{"status", 200}, {"type", "audio/ogg"}})) << s;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(kShots + "/sounds-cafe-dark.png"));
}

}  // namespace
}  // namespace brisel::ui
