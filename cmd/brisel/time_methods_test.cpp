// The bound methods of pauses, hard moments and focus sessions on a real
// settings file, and the dashboard's pause, focus and plan records.
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "cmd/brisel/methods_fixture.h"
#include "internal/base/file.h"
#include "internal/guard/password.h"

namespace brisel::ui {
namespace {

TEST_F(MethodsTest, PauseHardMomentAndFocus) {
  // No minutes: refused before anything is read or written.
  for (Json minutes : {Json(0), Json(-5)}) {
    Json r = Call("Pause", Json{{"minutes", minutes}, {"password", kPassword}});
    EXPECT_FALSE(r["ok"]);
    EXPECT_EQ(r["error"], "a pause needs a positive number of minutes");
  }
  auto text = methods_["Pause"](Json{{"minutes", "ten"}, {"password", kPassword}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Message(), "minutes in the call to Pause was sent as text; it should be a whole number");
  EXPECT_FALSE(FileExists(settings_));

  config::Config stored = config::Default();
  stored.Protection.PasswordHash = guard::NewHash(kPassword).value().Text();
  stored.Protection.Pauses = {3, 30};
  ASSERT_TRUE(config::Save(settings_, stored));
  Json asks = Call("Pause", Json{{"minutes", 10}, {"password", ""}});
  EXPECT_TRUE(asks["needsPassword"]) << asks;
  EXPECT_TRUE(Stored().Filtering.PauseUntil.IsZero());
  Json tooLong = Call("Pause", Json{{"minutes", 45}, {"password", kPassword}});
  EXPECT_EQ(tooLong["error"], "the longest pause allowed is 30 minutes") << tooLong;
  Json paused = Call("Pause", Json{{"minutes", 10}, {"password", kPassword}});
  EXPECT_TRUE(paused["ok"]) << paused;
  EXPECT_FALSE(Stored().Filtering.PauseUntil.IsZero());
  EXPECT_TRUE(Call("Resume", Json{{"password", kPassword}})["ok"]);
  EXPECT_TRUE(Stored().Filtering.PauseUntil.IsZero());

  EXPECT_EQ(Call("StartHardMoment", Json{{"hours", 2}})["error"], "a hard moment lasts one of [1 4 24] hours, not 2");
  EXPECT_TRUE(Call("StartHardMoment", Json{{"hours", 1}})["ok"]);
  EXPECT_FALSE(Stored().Protection.HardMomentUntil.IsZero());

  EXPECT_EQ(Call("StartFocus", Json{{"preset", "sprint"}, {"blocks", 2}})["error"], "unknown focus length \"sprint\"");
  EXPECT_TRUE(Call("StartFocus", Json{{"preset", "classic"}, {"blocks", 2}})["ok"]);
  EXPECT_EQ(Stored().Focus.Session.Rounds, 2);
  EXPECT_TRUE(Call("StopFocus", Json::array())["ok"]);
  EXPECT_FALSE(Stored().Focus.Session.Ended.IsZero());

  // The dashboard carries what the pause panel, the focus card and the
  // plans read.
  Json dash = Call("Dashboard", Json::array());
  EXPECT_EQ(dash["pauses"], (Json{{"limited", true}, {"perDay", 3}, {"left", 3}, {"maxMinutes", 30}}));
  EXPECT_FALSE(dash["focus"]["on"]);
  EXPECT_TRUE(dash["focus"]["groups"].is_array());
  EXPECT_EQ(dash["plans"], Json::array());
  ASSERT_EQ(dash["protection"]["layers"].size(), 5u);
  EXPECT_FALSE(dash["protection"]["layers"][0].contains("go")) << "left out when empty";
  EXPECT_EQ(dash["protection"]["layers"][1]["go"], "protection#protect-password");
}

}  // namespace
}  // namespace brisel::ui
