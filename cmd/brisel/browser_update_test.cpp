// A new version installed from the dashboard in Debian's chromium
// (frontend/test/update.mjs): the interface's own methods and updater
// behind its window shell, in this process, with release notes signed by
// the test's key and the installer served by a real HTTPS server on
// loopback that the test's authority vouches for. The engine's copy of the
// note announces 1.0.2; "Not now" puts it away across a reload until the
// copy announces 1.0.3; "Update now" shows the download held by the server,
// then the installer running (it waits for the page's word), then the
// outcome. Screenshots in both themes under build/cmd/brisel/shots/. And a
// beta's feedback request, on the page's clock.
#include <openssl/sha.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "cmd/brisel/browser_fixture.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/https_server.h"
#include "internal/feedsig/test_key.h"
#include "internal/platform/sim_testing.h"
#include "internal/release/release.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/uiapi/update.h"
#include "internal/uishell/shell.h"

namespace brisel::ui {

namespace {

std::string Sha256Of(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

class UpdateBrowser : public ::testing::Test {
 protected:
  // A signed note for version naming the installer by its hash.
  std::string SignedNote(std::string_view version, std::string_view hash) const {
    const std::string text = release::canonical(version, Time::UTC(2026, 12, 10), hash, false);
    return fmt::format("BRISEL-LATEST-2\n{}\nversion {}\nreleased 2026-12-10\nsha256 {}\n", key_.SignLine(text), version, hash);
  }
  // Serves an installer for version that runs until the file finish exists.
  std::string Publish(std::string_view version, const std::string& finish) {
    const std::string installer = fmt::format("#!/bin/sh\nwhile [ ! -f '{}' ]; do sleep 0.05; done\nexit 0\n", finish);
    server_.Route(fmt::format("/downloads/Brisel-{}-setup.exe", version), 200, installer, "application/octet-stream");
    return SignedNote(version, Sha256Of(installer));
  }
  uiapi::UpdaterOptions Options() const {
    uiapi::UpdaterOptions o;
    o.Version = std::string(kVersion);
    o.NoteURLs = {server_.Base() + "/latest.txt"};
    o.Origin = server_.Base();
    o.Key = [this] { return Result<std::string>(key_.Public()); };
    o.ListsDir = lists_;
    o.Dir = tmp_.Path("Brisel-update");
    o.Client.CAFile = dnstest::Certs().ca_file;
    o.Protected = [] { return false; };
    return o;
  }

  platform::ScopedMachine machine_;
  testsupport::TempDir tmp_{"ui-update"};
  const std::string lists_ = tmp_.Path("lists");
  feedsig::testing::TestKey key_;
  dnstest::HTTPSServer server_;
};

TEST_F(UpdateBrowser, NoticeDismissedUntilTheNextVersionThenInstalled) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  if (!server_.ok()) GTEST_SKIP() << "openssl could not make a test certificate";
  const std::string settings = config::DefaultPath().value();
  ASSERT_TRUE(config::Save(settings, ReadySettings()));
  ASSERT_TRUE(MakeDirs(lists_));
  const std::string finish = tmp_.Path("finish"), release = tmp_.Path("release");
  ASSERT_TRUE(WriteFileAtomic(JoinPath(lists_, "latest.txt"), Publish("1.0.2", finish)));
  const std::string next = Publish("1.0.3", finish);
  const std::string download = "/downloads/Brisel-1.0.3-setup.exe";
  server_.Hold(download);

  auto api = uiapi::API::New({.SettingsPath = settings, .DatabasePath = tmp_.Path("brisel.db"), .EnginePath = ""}).value();
  App app("dashboard", &api);
  uiapi::Updater updater(Options());
  app.SetUpdater(&updater);
  auto shell = InProcessShell(app.Methods().value());
  ASSERT_TRUE(shell) << shell.error().Message();
  // The download is let go once the page has shown it waiting.
  std::thread releaser([&] {
    if (testsupport::Eventually([&] { return FileExists(release); }, 120)) server_.Release(download);
  });
  std::filesystem::create_directories(kShots);
  int status = 0;
  const std::string got = dnstest::RunCommand(
      {"node", kTests + "/update.mjs",
       CompactJSON(Json{{"url", (*shell)->PageURL()}, {"shots", kShots}, {"copy", JoinPath(lists_, "latest.txt")},
                        {"next", next}, {"release", release}, {"finish", finish}})},
      &status);
  if (!FileExists(release)) (void)WriteFileAtomic(release, "");
  releaser.join();
  (*shell)->Stop();
  auto r = ParseJSON(got);
  ASSERT_TRUE(r && r->is_object()) << got;
  ASSERT_FALSE(r->contains("error")) << (*r)["error"];

  EXPECT_EQ((*r)["first"], Json::array({"Brisel 1.0.2 is available"}));
  EXPECT_EQ((*r)["afterNotNow"], Json::array());
  EXPECT_EQ((*r)["afterReload"], Json::array()) << "put away until a newer version";
  EXPECT_EQ((*r)["next"], Json::array({"Brisel 1.0.3 is available"}));
  EXPECT_EQ((*r)["sidebar"], "1.0.1 \u00b7 update available") << "the sidebar's mark stays while the notice is put away";
  EXPECT_EQ((*r)["linkOpens"], "settings:about");
  EXPECT_EQ((*r)["downloading"]["button"], "Downloading…");
  EXPECT_EQ((*r)["downloading"]["body"], "Downloading Brisel 1.0.3. Windows will then ask for permission to install it.");
  EXPECT_EQ((*r)["installing"]["button"], "Installing…");
  EXPECT_EQ((*r)["installing"]["body"],
            "Installing Brisel 1.0.3. Brisel closes and opens again on the new version in a moment.");
  EXPECT_EQ((*r)["outcome"], "Brisel 1.0.3 is installed. Close this window and open Brisel again to use it.");
  EXPECT_EQ((*r)["problems"], Json::array());
  EXPECT_EQ(server_.Count(download), 1);
  for (const char* shot : {"update-downloading-light.png", "update-installing-dark.png", "update-installed-light.png"})
    EXPECT_TRUE(std::filesystem::exists(kShots + "/" + shot)) << shot;
}

// A beta build's window (its version the only change) asks for feedback
// from the third day after it was first opened, until answered.
TEST(FeedbackBrowser, ABetaAsksAfterThreeDaysUntilAnswered) {
  if (!BrowserInstalled()) GTEST_SKIP() << "chromium or Playwright is not installed";
  platform::ScopedMachine machine;
  testsupport::TempDir tmp("ui-feedback");
  const std::string settings = config::DefaultPath().value();
  ASSERT_TRUE(config::Save(settings, ReadySettings()));
  auto api = uiapi::API::New({.SettingsPath = settings, .DatabasePath = tmp.Path("brisel.db"), .EnginePath = ""}).value();
  App app("dashboard", &api);
  uishell::Methods methods = app.Methods().value();
  methods["Version"] = [](const Json&) -> Result<Json> { return Json("0.9.0"); };
  auto shell = InProcessShell(std::move(methods));
  ASSERT_TRUE(shell) << shell.error().Message();
  int status = 0;
  const std::string got = dnstest::RunCommand(
      {"node", kTests + "/feedback.mjs", CompactJSON(Json{{"url", (*shell)->PageURL()}})}, &status);
  (*shell)->Stop();
  auto r = ParseJSON(got);
  ASSERT_TRUE(r && r->is_object()) << got;
  ASSERT_FALSE(r->contains("error")) << (*r)["error"];
  EXPECT_EQ((*r)["firstDay"], false);
  EXPECT_EQ((*r)["firstSeen"], std::to_string(Time::UTC(2026, 12, 1, 10).UnixSeconds() * 1000));
  EXPECT_EQ((*r)["twoDays"], false);
  EXPECT_EQ((*r)["threeDays"], true);
  EXPECT_EQ((*r)["afterNotNow"], false);
  EXPECT_EQ((*r)["later"], false) << "answered for this version";
  EXPECT_EQ((*r)["problems"], Json::array());
}

}  // namespace
}  // namespace brisel::ui
