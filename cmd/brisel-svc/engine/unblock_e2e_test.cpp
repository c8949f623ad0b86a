// The unblock delay end to end: the built brisel-svc runs in the foreground
// on a high loopback port with an unblock delay of 2 minutes; a site is
// taken off the owner's block list by editing the settings file; the file
// is put back, pending-change.json appears with the reasons and the site
// stays blocked; when the change falls due (the test moves the recorded
// due time into the past rather than wait) it applies and the site
// resolves. A change the window saves through the settings transaction
// under the delay is held from the start: the file never holds it, the
// engine has nothing to put back, and it lands when due.
#include <gtest/gtest.h>

#include <csignal>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/config/pending.h"
#include "internal/configfile/edit.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testing::Background;
using testing::RunSvc;

using dnstest::DigStatus;

bool HasLine(const Background& engine, const std::string& text) {
  return engine.Log().find(text) != std::string::npos;
}

class UnblockDelayE2E : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    if (dnstest::RunCommand({"sh", "-c", "command -v dig"}).empty()) GTEST_SKIP() << "dig is not installed";
    auto u = dnstest::Unbound::Start(
        {{"held.test. 300 IN A 192.0.2.20", "other.test. 300 IN A 192.0.2.21", "example.com. 300 IN A 192.0.2.1"}, {}});
    ASSERT_TRUE(u) << u.error().Message();
    unbound_ = std::move(*u);
    settings_ = dir_ + "/settings.json";
    port_ = dnstest::FreePort();
  }

  std::unique_ptr<dnstest::Unbound> unbound_;
  std::string settings_;
  uint16_t port_ = 0;
};

TEST_F(UnblockDelayE2E, WeakeningEditWaitsThenApplies) {
  auto engine_ptr = testing::StartHeldEngine(dir_, settings_, port_, unbound_->PlainAddr());
  ASSERT_TRUE(engine_ptr);
  Background& engine = *engine_ptr;
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  ASSERT_EQ(DigStatus(port_, "held.test"), "NXDOMAIN");
  config::Config c;
  ASSERT_TRUE(config::Load(settings_, &c));

  // The owner takes the site off the block list with a text editor.
  config::Config edited = c;
  edited.Filtering.Block = config::NullableList<std::string>::Empty();
  ASSERT_TRUE(config::Save(settings_, edited));
  const std::string held = "held back by the unblock delay";
  ASSERT_TRUE(testsupport::Eventually([&] { return HasLine(engine, held); }, 60)) << engine.Log();
  config::Config back;
  ASSERT_TRUE(config::Load(settings_, &back));
  EXPECT_EQ(back.Filtering.Block, c.Filtering.Block) << "the settings file is put back";
  const std::string pending_path = config::PendingPath(settings_);
  auto pending = config::LoadPending(pending_path);
  ASSERT_TRUE(pending) << pending.error().Message();
  ASSERT_FALSE(pending->Reasons.empty());
  EXPECT_NE(pending->Reasons[0].find("held.test"), std::string::npos) << pending->Reasons[0];
  EXPECT_EQ(pending->ApplyAfter - pending->RequestedAt, Minute * 2);
  EXPECT_EQ(DigStatus(port_, "held.test"), "NXDOMAIN");
  EXPECT_EQ(DigStatus(port_, "other.test"), "NOERROR");

  // The change falls due: the recorded due time moves into the past, and
  // the pending watch (every 30 s) applies it.
  pending->ApplyAfter = Time::Now() - Second;
  ASSERT_TRUE(config::SavePending(pending_path, *pending));
  ASSERT_TRUE(engine.WaitForLog("unblock delay elapsed; applying the held-back change", 600)) << engine.Log();
  // The lists are built again after the change lands; a busy machine takes its time.
  std::string status;
  testsupport::Eventually([&] { return (status = DigStatus(port_, "held.test")) == "NOERROR"; }, 60);
  EXPECT_EQ(status, "NOERROR") << engine.Log();
  EXPECT_EQ(TrimSpace(dnstest::RunCommand({"dig", "@127.0.0.1", "-p", std::to_string(port_), "held.test", "+short",
                                           "+tries=1", "+time=2"})),
            "192.0.2.20");
  EXPECT_FALSE(FileExists(pending_path));
  config::Config applied;
  ASSERT_TRUE(config::Load(settings_, &applied));
  EXPECT_TRUE(applied.Filtering.Block.empty());
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

// The window's save of a weakening edit, as the interface makes it.
config::EditAnswer WindowSave(const std::string& settings, const config::Config& base, const config::Config& edited) {
  config::EditRequest r;
  r.Base = base;
  r.Edited = edited;
  r.Now = Time::Now();
  return config::Edit(settings, r);
}

TEST_F(UnblockDelayE2E, WindowSaveIsHeldWithoutTouchingTheFile) {
  auto engine_ptr = testing::StartHeldEngine(dir_, settings_, port_, unbound_->PlainAddr());
  ASSERT_TRUE(engine_ptr);
  Background& engine = *engine_ptr;
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  config::Config c;
  ASSERT_TRUE(config::Load(settings_, &c));
  const std::string before = ReadFile(settings_).value();

  config::Config edited = c;
  edited.Filtering.Block = config::NullableList<std::string>::Empty();
  const Time asked = Time::Now();
  const config::EditAnswer a = WindowSave(settings_, c, edited);
  ASSERT_EQ(a.Outcome, config::EditOutcome::kHeld) << (a.Result ? "" : a.Result.error().Message());
  EXPECT_EQ(ReadFile(settings_).value(), before) << "the file never holds the held change";
  const std::string pending_path = config::PendingPath(settings_);
  auto pending = config::LoadPending(pending_path);
  ASSERT_TRUE(pending) << pending.error().Message();
  EXPECT_EQ(pending->ApplyAfter - pending->RequestedAt, Minute * 2);
  EXPECT_FALSE(pending->ApplyAfter.Before(asked + Minute * 2));
  EXPECT_TRUE(pending->Settings.Filtering.Block.empty());

  // A tightening edit lands at once; once the engine enforces it, it has
  // read the file since the held save and found nothing to put back.
  config::Config tighter = c;
  tighter.Filtering.Block = {"held.test", "other.test"};
  ASSERT_EQ(WindowSave(settings_, c, tighter).Outcome, config::EditOutcome::kWritten);
  const std::string tightened = ReadFile(settings_).value();
  std::string status;
  testsupport::Eventually([&] { return (status = DigStatus(port_, "other.test")) == "NXDOMAIN"; }, 60);
  ASSERT_EQ(status, "NXDOMAIN") << engine.Log();
  EXPECT_FALSE(HasLine(engine, "held back by the unblock delay")) << engine.Log();
  EXPECT_EQ(ReadFile(settings_).value(), tightened) << "no put-back";
  EXPECT_EQ(DigStatus(port_, "held.test"), "NXDOMAIN");

  // Due: the engine's pending watch lands it over the settings in force.
  pending = config::LoadPending(pending_path);
  ASSERT_TRUE(pending);
  pending->ApplyAfter = Time::Now() - Second;
  ASSERT_TRUE(config::SavePending(pending_path, *pending));
  ASSERT_TRUE(engine.WaitForLog("unblock delay elapsed; applying the held-back change", 600)) << engine.Log();
  testsupport::Eventually([&] { return (status = DigStatus(port_, "held.test")) == "NOERROR"; }, 60);
  EXPECT_EQ(status, "NOERROR") << engine.Log();
  EXPECT_FALSE(FileExists(pending_path));
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

// How many times the engine's log holds text.
size_t Count(const Background& engine, const std::string& text) {
  const std::string log = engine.Log();
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) n++;
  return n;
}

// Regression: an edit that only rewrote a time in another zone was taken
// for no change, so the settings in force kept the old zone and the next
// held edit put the file back with it. Here a timed allow and a running
// hard moment are rewritten from +05:00 to -03:30 (the same instants),
// then both are loosened by an hour: the file goes back to the -03:30
// texts the owner last wrote.
TEST_F(UnblockDelayE2E, AHeldEditKeepsTheZoneLastWritten) {
  config::Config c;
  ASSERT_TRUE(testing::SaveEngineSettings(dir_, settings_, port_, unbound_->PlainAddr(), &c));
  const int east = 5 * 3600, west = -(3 * 3600 + 1800);
  const Time allow_until = (Time::Now() + Hour * 3).Truncate(Second);
  const Time hard_until = (Time::Now() + Hour * 24).Truncate(Second);
  c.Protection.UnblockDelay = Minute * 2;
  c.Filtering.AllowFor = {config::TimedAllow{"allowed.test", allow_until.InOffset(east)}};
  c.Protection.HardMomentUntil = hard_until.InOffset(east);
  ASSERT_TRUE(config::Save(settings_, c));
  Background engine({"-config", settings_, "-db", dir_ + "/brisel.db", "-cache-dir", dir_ + "/cache", "-verbose"},
                    dir_, dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();

  // The same instants in another zone: nothing to hold, and the engine
  // leaves the file as written.
  config::Config rezoned = c;
  rezoned.Filtering.AllowFor = {config::TimedAllow{"allowed.test", allow_until.InOffset(west)}};
  rezoned.Protection.HardMomentUntil = hard_until.InOffset(west);
  const std::string read_again = "msg=\"settings changed\"", read_alike = "settings file changed but the settings did not";
  const size_t reads = Count(engine, read_again) + Count(engine, read_alike);
  ASSERT_TRUE(config::Save(settings_, rezoned));
  const std::string rezoned_text = ReadFile(settings_).value();
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return Count(engine, read_again) + Count(engine, read_alike) > reads; }, 60))
      << engine.Log();
  EXPECT_EQ(ReadFile(settings_).value(), rezoned_text);

  // Both loosened by an hour: held, and the file put back as last written.
  config::Config looser = rezoned;
  looser.Filtering.AllowFor = {config::TimedAllow{"allowed.test", (allow_until + Hour).InOffset(west)}};
  looser.Protection.HardMomentUntil = (hard_until - Hour).InOffset(west);
  ASSERT_TRUE(config::Save(settings_, looser));
  ASSERT_TRUE(testsupport::Eventually([&] { return HasLine(engine, "held back by the unblock delay"); }, 60))
      << engine.Log();
  const std::string back = ReadFile(settings_).value();
  EXPECT_EQ(back, rezoned_text);
  EXPECT_NE(back.find("\"until\": \"" + allow_until.InOffset(west).RFC3339() + "\""), std::string::npos) << back;
  EXPECT_NE(back.find("\"hard_moment_until\": \"" + hard_until.InOffset(west).RFC3339() + "\""), std::string::npos)
      << back;
  EXPECT_EQ(back.find("+05:00"), std::string::npos) << back;
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

}  // namespace
}  // namespace brisel::svc
