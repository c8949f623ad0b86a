// The interface in Debian's chromium on a writable settings file with a
// password set (frontend/test/panels.mjs): an adding change saves quietly;
// a change the running engine cannot take leaves "Saved, but not yet in
// force" until "Later"; the pause panel keeps to the day's count and the
// length cap; a tray pause survives a held draft's save; a weakening save
// under the unblock delay says it waits; a change already waiting is shown
// with its reasons; the password dialog counts characters. Screenshots in
// both themes under build/cmd/brisel/shots/. Skipped without chromium or
// Playwright.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/browser_fixture.h"
#include "internal/base/json.h"
#include "internal/config/hardmoment.h"
#include "internal/config/pending.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/guard/password.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

TEST(UiBrowserPanels, WhatAPersonSeesAfterEachChange) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-panels");
  config::Config stored = config::Default();
  stored.Filtering.Block = {"held.test"};
  stored.Protection.PasswordHash = guard::NewHash("correct horse").value().Text();
  stored.Protection.Pauses.PerDay = 2;
  const std::string settings = config::DefaultPath().value();
  ASSERT_TRUE(config::Save(settings, stored));
  // A change already waiting under the delay, as the engine records one.
  config::PendingChange waiting;
  waiting.RequestedAt = Time::Now();
  waiting.ApplyAfter = waiting.RequestedAt + Hour;
  waiting.Reasons = {"blocked site removed: waiting.test"};
  waiting.Settings = waiting.Base = stored;
  ASSERT_TRUE(config::SavePending(config::PendingPath(settings), waiting));
  // One of today's two pauses used already, as the engine counts them.
  config::PauseLog used;
  used.Roll(Time::Now());
  used.Count = 1;
  ASSERT_TRUE(config::WritePauseLog(DirName(settings), used));
  const std::string bin = InterfaceBesideEngine(tmp);
  const std::string out = tmp.Path("ui.out");
  RunningUI ui({bin + "/brisel", "-verbose"}, machine.Root(), out);
  ASSERT_TRUE(ui.Started()) << ui.Err();
  const std::string url = ui.URL();
  std::filesystem::create_directories(kShots);
  int status = 0;
  const std::string got =
      dnstest::RunCommand({"node", kTests + "/panels.mjs", CompactJSON(Json{{"url", url}, {"shots", kShots}})}, &status);
  auto r = ParseJSON(got);
  ASSERT_TRUE(r && r->is_object()) << got;
  ASSERT_FALSE(r->contains("error")) << (*r)["error"];

  EXPECT_EQ((*r)["quiet"], Json::parse(R"({"label":"Saved","bar":false,"toasts":[]})")) << "no bar, no prompt";
  EXPECT_NE((*r)["restart"].get<std::string>().find(
                "These settings cannot be applied to a running engine: listener.port."),
            std::string::npos)
      << (*r)["restart"];
  EXPECT_EQ((*r)["afterLater"].dump().find("Saved, but not yet in force"), std::string::npos) << (*r)["afterLater"];

  EXPECT_EQ((*r)["caps"], "1 of 2 pauses left today.");
  EXPECT_EQ((*r)["pausedWith"], Json::parse(R"(["Brisel paused","Brisel resumed"])")) << "asked the password once";
  EXPECT_EQ((*r)["capped"]["buttons"], Json::parse(R"(["5 minutes","30 minutes"])"));
  EXPECT_EQ((*r)["capped"]["line"], "1 of 2 pauses left today, each up to 30 minutes.");

  const std::string pending = (*r)["pending"];
  EXPECT_TRUE(pending.starts_with("A change is waiting: it applies in about an hour")) << "in a person's words: " << pending;
  EXPECT_NE(pending.find("blocked site removed: waiting.test"), std::string::npos) << "its reasons listed: " << pending;
  EXPECT_EQ((*r)["waitToast"], true) << "a weakening save under the delay says it waits";

  EXPECT_EQ((*r)["shortLine"], "At least 8 characters \u2014 this one is 5.");
  EXPECT_EQ((*r)["shortConfirmDisabled"], true);
  EXPECT_EQ((*r)["cancelled"], true);
  EXPECT_EQ((*r)["problems"], Json::array());

  config::Config after;
  ASSERT_TRUE(config::Load(settings, &after));
  EXPECT_EQ(after.Filtering.Block, (std::vector<std::string>{"quiet.test"}))
      << "the first removal saved; the second, under the delay, held back and never in the file";
  auto held = config::LoadPending(config::PendingPath(settings));
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_TRUE(held->Settings.Filtering.Block.empty()) << "the second removal waits";
  EXPECT_EQ(held->Reasons, (std::vector<std::string>{"blocked site removed: waiting.test",
                                                     "\"quiet.test\" removed from the blocklist"}))
      << "folded into the change already waiting";
  EXPECT_EQ((*r)["trayPause"], true);
  EXPECT_GT(after.Filtering.PauseUntil, Time::Now()) << "the tray's pause survives the open draft's save";
  EXPECT_EQ(after.Listener.Port, 5355);
  EXPECT_EQ(after.Protection.Pauses.MaxMinutes, 30);
  for (const char* shot : {"restart-alert-light.png", "restart-alert-dark.png", "pause-caps-dark.png",
                           "standing-alerts-light.png", "password-dialog-dark.png"})
    EXPECT_TRUE(std::filesystem::exists(kShots + "/" + shot)) << shot;
}

}  // namespace
}  // namespace brisel::ui
