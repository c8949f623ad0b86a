// The focus timer, the hard moment and the focus sounds in Debian's chromium
// through the real interface (frontend/test/focus.mjs, Playwright's clock):
// hard moments of 1, 4 and 24 hours end in the right words and are written
// to the settings; the calm page's wave crests at seven and a half minutes
// and stands still for reduced motion;
// Deep caps at 6 blocks; Esc in the stop dialog leaves full view alone and
// "Stop the session" ends one; a category switched on and "Start focus"
// pressed at once is saved before the session copies the categories; the
// clock keeps up each second, the tick into a break redraws once and the
// end returns to the start screen; a fourth
// sound stops the first, Café with its recording missing cannot play, a
// damaged recording gives way to the recipe, whose loop is levelled, a
// recording padded with silence loops without a gap,
// and a 25-minute fade is silent at 25 minutes. Screenshots in both themes
// under build/cmd/brisel/shots/. Skipped without chromium, Playwright or sox.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/json.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

// What the calm page's subtitle says for a hard moment ending at `until`.
std::string CalmSubtitle(const std::string& until, Time now) {
  const Time end = Time::ParseRFC3339(until).value();
  const time_t e = end.UnixSeconds(), n = now.UnixSeconds();
  struct tm te {}, tn {};
  localtime_r(&e, &te);
  localtime_r(&n, &tn);
  const bool tomorrow = te.tm_yday != tn.tm_yday;
  return fmt::format("Hard moment until {:02}:{:02}{} \u00b7 nothing can end it early", te.tm_hour, te.tm_min,
                     tomorrow ? " tomorrow" : "");
}

// A short Ogg recording of noise ending in 0.15 s of silence, as an encoder
// pads it (no dither, so the silence decodes to zeros).
bool MakePaddedRecording(const std::string& path) {
  int status = 0;
  dnstest::RunCommand({"sox", "-D", "-n", "-r", "44100", "-c", "1", path, "synth", "0.45", "whitenoise", "vol", "0.5", "pad",
                       "0", "0.15"},
                      &status);
  return status == 0 && std::filesystem::exists(path);
}

TEST(UiBrowserFocus, TimerHardMomentAndSounds) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  if (access("/usr/bin/sox", X_OK) != 0) GTEST_SKIP() << "sox is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-focus");
  const std::string fixture = tmp.Path("night.ogg");
  ASSERT_TRUE(MakePaddedRecording(fixture));
  config::Config stored = ReadySettings();
  stored.Focus.Groups = {"social", "video"};
  const std::string settings = config::DefaultPath().value();
  ASSERT_TRUE(config::Save(settings, stored));
  const std::string bin = InterfaceBesideEngine(tmp);
  RunningUI ui({bin + "/brisel", "-verbose"}, machine.Root(), tmp.Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  std::filesystem::create_directories(kShots);
  const Time began = Time::Now();
  int status = 0;
  const std::string got = dnstest::RunCommand(
      {"node", kTests + "/focus.mjs", CompactJSON(Json{{"url", ui.URL()}, {"shots", kShots}, {"fixture", fixture}})},
      &status);
  auto parsed = ParseJSON(got);
  ASSERT_TRUE(parsed && parsed->is_object()) << got;
  const Json& r = *parsed;
  ASSERT_FALSE(r.contains("error")) << r["error"];
  EXPECT_EQ(r["problems"], Json::array());

  // Hard moments: each end in words, the lengthening dialog, the settings.
  ASSERT_EQ(r["hard"].size(), 5u) << r["hard"];
  for (const Json& h : r["hard"]) {
    if (h.contains("heading")) {
      EXPECT_TRUE(h["heading"].get<std::string>().starts_with("A hard moment is on until ")) << h;
      continue;
    }
    EXPECT_EQ(h["subtitle"], CalmSubtitle(h["until"], began)) << h;
  }
  const std::string last = r["hard"][4]["subtitle"];
  EXPECT_NE(last.find(" tomorrow \u00b7"), std::string::npos) << "24 hours always ends tomorrow: " << last;

  EXPECT_EQ(r["calm"], Json::parse(R"({"stage":"Cresting","counter":"Breath 46 \u00b7 7 min","word":"Breathe in",
                                       "kept":true,"title":"Ride the wave","still":true,"moving":true})"));

  // Focus: Deep's cap, the start with the unsaved category, the tick, the end.
  EXPECT_TRUE(r["hoverKeepsColour"].get<bool>()) << "a hovered primary button keeps its colour";
  EXPECT_EQ(r["deep"], Json::parse(R"({"blocks":"6","dots":6,"stored":{"preset":"deep","blocks":6}})"));
  EXPECT_TRUE(r["running"]["subtitle"].get<std::string>().starts_with("Classic \u00b7 2 blocks \u00b7 done at "))
      << r["running"];
  EXPECT_TRUE(r["running"]["full"].get<bool>()) << "full view hides the sidebar";
  EXPECT_EQ(r["running"]["held"].get<std::string>().find("Social media, video & streaming and games are held until "), 0u)
      << r["running"];
  EXPECT_TRUE(r["card"].get<std::string>().starts_with("Focus \u2014 block 1 of 2")) << r["card"];
  const Json& st = r["stopping"];
  EXPECT_TRUE(st["fullAtStart"].get<bool>()) << st;
  EXPECT_TRUE(st["asks"].get<std::string>().starts_with("What it holds opens again now, ")) << st;
  EXPECT_EQ(st["afterDialogEsc"], Json::parse(R"({"dialog":false,"sidebar":false})")) << "Esc closed only the dialog";
  EXPECT_EQ(st["afterEsc"], Json::parse(R"({"sidebar":true,"stored":"0","button":"Full view"})"));
  EXPECT_EQ(st["fullAgain"], Json::parse(R"({"sidebar":false,"stored":"1"})"));
  EXPECT_NE(std::find(st["toasts"].begin(), st["toasts"].end(), "Focus session stopped"), st["toasts"].end()) << st;
  EXPECT_TRUE(st["sidebar"].get<bool>()) << "the start screen is never in full view";
  // One sample a second across the break: the clock face is never more than
  // a tick behind (the 5-second refresh alone would leave it up to five
  // seconds stale), and the page is redrawn once, for the break.
  const Json& t = r["tick"];
  ASSERT_EQ(t.size(), 8u) << t;
  int behind = 0;
  for (const Json& at : t) {
    if (at["phase"] != at["truth"]) {
      behind++;  // the phase changed since the last tick, which comes at the next whole second
      continue;
    }
    const std::string face = at["clock"];
    const int shown = std::stoi(face.substr(0, 2)) * 60 + std::stoi(face.substr(3, 2));
    const double left = at["left"];
    EXPECT_GE(shown, std::ceil(left)) << at;
    EXPECT_LE(shown, std::ceil(left) + 1) << at;
  }
  EXPECT_LE(behind, 1) << t;
  int breaks = 0;
  for (size_t i = 1; i < t.size(); i++) {
    if (t[i]["phase"] == t[i - 1]["phase"]) {
      EXPECT_LE(t[i]["clock"], t[i - 1]["clock"]) << "never backwards: " << t;
    }
    const bool into = t[i]["phase"] == "break" && t[i - 1]["phase"] == "work";
    breaks += into;
    // The tick redraws the page only at the change; a refresh landing in
    // that same second may have drawn the new phase first, so the tick had
    // nothing left to redraw (the phase check above proves the change shows).
    const int redrawn = t[i]["redraws"].get<int>() - t[i - 1]["redraws"].get<int>();
    EXPECT_GE(redrawn, 0) << i << ": " << t;
    EXPECT_LE(redrawn, into ? 1 : 0) << i << ": " << t;
  }
  EXPECT_EQ(breaks, 1) << t;
  EXPECT_EQ(t[0]["name"], "Block 1 of 2");
  EXPECT_EQ(t[7]["name"], "Break");
  EXPECT_EQ(r["ended"]["subtitle"], "Work in blocks. The sites that pull you away stay held until the break, then come back.");

  config::Config after;
  ASSERT_TRUE(config::Load(settings, &after));
  EXPECT_EQ(after.Focus.Groups, (std::vector<std::string>{"social", "video", "games"}));
  EXPECT_EQ(after.Focus.Session.Groups, (std::vector<std::string>{"social", "video", "games"}))
      << "the change was saved before the session copied the categories";
  EXPECT_EQ(after.Focus.Session.Rounds, 2);
  const Duration left = after.Protection.HardMomentUntil - Time::Now();
  EXPECT_GT(left, Hour * 23);
  EXPECT_LE(left, Hour * 24);

  // Sounds.
  const Json& s = r["sounds"];
  EXPECT_EQ(s["subtitle"], "Built into Brisel: nothing is downloaded, and nothing leaves this PC");
  EXPECT_EQ(s["fadeFirst"], "Play a sound first");
  EXPECT_EQ(s["cafe"], "this sound is missing from the installation");
  EXPECT_EQ(s["fourth"]["playing"], Json::parse(R"(["brown","pink","ocean"])")) << "rain, first in the menu, gave way";
  EXPECT_EQ(s["fourth"]["pressed"], s["fourth"]["playing"]);
  EXPECT_EQ(s["fourth"]["making"], Json::array()) << "the tiles follow the player once the loops are made";
  EXPECT_EQ(s["rain"]["from"], "recipe") << "its recording was damaged";
  EXPECT_NEAR(s["rain"]["seconds"].get<double>(), 40.0, 0.01) << "rain played from its recipe";
  EXPECT_NEAR(s["rain"]["rms"].get<double>(), 0.11, 0.005) << s["rain"];
  EXPECT_LE(s["rain"]["peak"].get<double>(), 0.95 + 1e-6);
  EXPECT_GT(s["rain"]["quietest"].get<double>(), 0.5) << "no gap in the recipe's loop: " << s["rain"];
  EXPECT_NEAR(s["night"]["seconds"].get<double>(), 0.30, 0.02) << "silence dropped, then a third blended: " << s["night"];
  EXPECT_GT(s["night"]["quietest"].get<double>(), 0.7) << "no gap at the seam: " << s["night"];
  EXPECT_EQ(s["fadeCurve"], Json::parse(R"([[0,1],[24.3,1],[24.45,1],[24.5,1],[24.75,0.5],[25,0],[25.03,0]])"))
      << "on the audio clock: full until 24.5 min, silent at 25";
  EXPECT_EQ(s["fadeLine"], "Everything fades to silence in about 25 minutes.");
  EXPECT_EQ(s["fadeChosen"], "25");
  EXPECT_EQ(s["at25"]["playing"].size(), 3u) << "still playing at 25 minutes";
  EXPECT_EQ(s["after"]["playing"], Json::array()) << "every sound stopped half a second after the end";
  EXPECT_EQ(s["after"]["line"], "Let the sounds fade away by themselves at the end of a stretch of work.");
  for (const char* shot : {"focus-start-light.png", "focus-running-dark.png", "calm-light.png", "sounds-dark.png"})
    EXPECT_TRUE(std::filesystem::exists(kShots + "/" + shot)) << shot;
}

}  // namespace
}  // namespace brisel::ui
