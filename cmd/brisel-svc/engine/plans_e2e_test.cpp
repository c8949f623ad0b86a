// Blocking plans end to end: the built brisel-svc runs in the foreground on
// a high loopback port; -plan-on switches a plan on in the settings file,
// the running engine picks it up and the plan's site stops resolving
// within seconds, and -plan-status and -plans report it; -focus-start
// blocks the session's groups the same way, and -pause lets a blocked
// name through until -resume. Two tests wait on the wall clock (a pause
// running out, a plan window opening at the next whole minute), because
// acting at the right second is the point.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/configfile/store.h"
#include "internal/dnstest/unbound.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testing::Background;
using testing::RunSvc;

class PlansE2E : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    if (dnstest::RunCommand({"sh", "-c", "command -v dig"}).empty()) GTEST_SKIP() << "dig is not installed";
    auto u = dnstest::Unbound::Start({{"plan.test. 300 IN A 192.0.2.30", "other.test. 300 IN A 192.0.2.31", "example.com. 300 IN A 192.0.2.1",
                                       "youtube.com. 300 IN A 192.0.2.40",
                                       "held.test. 300 IN A 192.0.2.41"}, {}});
    ASSERT_TRUE(u) << u.error().Message();
    unbound_ = std::move(*u);
    settings_ = dir_ + "/settings.json";
    port_ = dnstest::FreePort();
  }
  // The name's answer once it is want, or the last one when it never was.
  std::string answerBecomes(const std::string& name, const std::string& want) {
    std::string got;
    testsupport::Eventually([&] { return (got = dnstest::DigStatus(port_, name)) == want; });
    return got;
  }

  // The built engine started on c (saved first) with the test's folder for
  // its database and cache; nullptr when it did not become ready.
  std::unique_ptr<Background> startOn(const config::Config& c) {
    if (!config::Save(settings_, c)) return nullptr;
    auto engine = std::make_unique<Background>(
        std::vector<std::string>{"-config", settings_, "-db", dir_ + "/brisel.db", "-cache-dir", dir_ + "/cache"}, dir_,
        dir_ + "/engine.log");
    if (!engine->WaitForLog("msg=ready")) {
      ADD_FAILURE() << engine->Log();
      return nullptr;
    }
    return engine;
  }
  // Settings for this engine with "held.test" on the block list.
  config::Config holding() {
    config::Config c;
    EXPECT_TRUE(testing::SaveEngineSettings(dir_, settings_, port_, unbound_->PlainAddr(), &c));
    c.Filtering.Block = {"held.test"};
    return c;
  }

  std::unique_ptr<dnstest::Unbound> unbound_;
  std::string settings_;
  uint16_t port_ = 0;
};

TEST_F(PlansE2E, PlanOnBlocksItsSiteWithinSeconds) {
  auto engine_ptr = testing::StartHeldEngine(dir_, settings_, port_, unbound_->PlainAddr());
  ASSERT_TRUE(engine_ptr);
  Background& engine = *engine_ptr;
  config::Config c;
  ASSERT_TRUE(config::Load(settings_, &c));
  config::Plan p;
  p.ID = "evening";
  p.Name = "Evening";
  p.When = "always";
  p.Sites = {"plan.test"};
  c.Plans = {p};
  ASSERT_TRUE(config::Save(settings_, c));
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  ASSERT_EQ(dnstest::DigStatus(port_, "plan.test"), "NOERROR");

  auto off = RunSvc({"-config", settings_, "-plan-status", "evening"}, dir_);
  EXPECT_EQ(off.Code, 9) << off.Err;
  EXPECT_EQ(off.Out, "off\n");
  auto on = RunSvc({"-config", settings_, "-plan-on", "evening"}, dir_);
  ASSERT_EQ(on.Code, 0) << on.Err;
  EXPECT_EQ(on.Out, "The plan \"Evening\" is on.\n");

  EXPECT_EQ(answerBecomes("plan.test", "NXDOMAIN"), "NXDOMAIN") << engine.Log();
  EXPECT_EQ(dnstest::DigStatus(port_, "other.test"), "NOERROR");
  auto status = RunSvc({"-config", settings_, "-plan-status", "Evening"}, dir_);
  EXPECT_EQ(status.Code, 0) << status.Err;
  EXPECT_EQ(status.Out, "blocking\n");
  auto listed = RunSvc({"-config", settings_, "-plans"}, dir_);
  EXPECT_EQ(listed.Code, 0) << listed.Err;
  EXPECT_NE(listed.Out.find("Evening  true  always  BLOCKING  0 categories, 1 sites, 0 apps"), std::string::npos)
      << listed.Out;
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

// A focus session started from the command line blocks its groups in the
// running engine within seconds: the video group's built-in list needs no
// download.
TEST_F(PlansE2E, FocusStartBlocksTheSessionsGroupsWithinSeconds) {
  auto engine_ptr = testing::StartHeldEngine(dir_, settings_, port_, unbound_->PlainAddr());
  ASSERT_TRUE(engine_ptr);
  Background& engine = *engine_ptr;
  config::Config c;
  ASSERT_TRUE(config::Load(settings_, &c));
  c.Focus.Groups = {"video"};
  ASSERT_TRUE(config::Save(settings_, c));
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  ASSERT_EQ(dnstest::DigStatus(port_, "youtube.com"), "NOERROR");

  auto started = RunSvc({"-config", settings_, "-focus-start", "classic", "-focus-blocks", "1"}, dir_);
  ASSERT_EQ(started.Code, 0) << started.Err;
  EXPECT_EQ(answerBecomes("youtube.com", "NXDOMAIN"), "NXDOMAIN") << engine.Log();
  EXPECT_EQ(dnstest::DigStatus(port_, "example.com"), "NOERROR");
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

// A pause from the command line lets a blocked name through in the running
// engine within seconds, and -resume blocks it again (without an unblock
// delay, so the pause is not held back).
TEST_F(PlansE2E, PauseForwardsBlockedNamesUntilResumed) {
  config::Config c = holding();
  auto engine_ptr = startOn(c);
  ASSERT_TRUE(engine_ptr);
  Background& engine = *engine_ptr;
  ASSERT_EQ(answerBecomes("held.test", "NXDOMAIN"), "NXDOMAIN") << engine.Log();

  auto paused = RunSvc({"-config", settings_, "-pause", "5m"}, dir_);
  ASSERT_EQ(paused.Code, 0) << paused.Err;
  EXPECT_EQ(answerBecomes("held.test", "NOERROR"), "NOERROR") << engine.Log();
  auto resumed = RunSvc({"-config", settings_, "-resume"}, dir_);
  ASSERT_EQ(resumed.Code, 0) << resumed.Err;
  EXPECT_EQ(answerBecomes("held.test", "NXDOMAIN"), "NXDOMAIN") << engine.Log();
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

// A pause that runs out ends by itself: the blocked name goes through until
// the pause's end and is blocked again at once after it, with nobody
// resuming.
TEST_F(PlansE2E, PauseEndsOnTime) {
  config::Config c = holding();
  auto engine_ptr = startOn(c);
  ASSERT_TRUE(engine_ptr);
  Background& engine = *engine_ptr;
  ASSERT_EQ(answerBecomes("held.test", "NXDOMAIN"), "NXDOMAIN") << engine.Log();

  const Time until = Time::Now() + Second * 6;
  c.Filtering.PauseUntil = until;
  ASSERT_TRUE(config::Save(settings_, c));
  ASSERT_EQ(answerBecomes("held.test", "NOERROR"), "NOERROR") << engine.Log();
  ASSERT_LT(Time::Now(), until) << "the pause was not seen before it ended";

  const std::string after = answerBecomes("held.test", "NXDOMAIN");
  const Time blocked = Time::Now();
  EXPECT_EQ(after, "NXDOMAIN") << engine.Log();
  EXPECT_GE(blocked, until);
  // The engine's own timer ends the pause; a loaded machine may add a few
  // seconds, a missed end would add a whole watch interval or more.
  EXPECT_LT(blocked, until + Second * 10) << "filtering came back late";
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

// A plan whose weekly window opens at the next whole minute starts blocking
// its site at that minute in a running engine, without any command.
TEST_F(PlansE2E, PlanWindowOpensOnTime) {
  config::Config c;
  ASSERT_TRUE(testing::SaveEngineSettings(dir_, settings_, port_, unbound_->PlainAddr(), &c));
  const Time now = Time::Now();
  const CivilTime civil = now.LocalCivil();
  Time opens = now + Second * (60 - civil.second) - Nanosecond * civil.nanosecond;
  // Leave the engine time to start before the window opens.
  if (opens - now < Second * 20) opens = opens + Minute;
  const CivilTime from = opens.LocalCivil();
  const CivilTime to = (opens + Minute * 5).LocalCivil();
  config::Plan p;
  p.ID = "soon";
  p.Name = "Soon";
  p.On = true;
  p.When = "block_during";
  p.Sites = {"plan.test"};
  p.Windows = {{{"sun", "mon", "tue", "wed", "thu", "fri", "sat"},
                fmt::format("{:02}:{:02}", from.hour, from.minute),
                fmt::format("{:02}:{:02}", to.hour, to.minute)}};
  c.Plans = {p};
  auto engine_ptr = startOn(c);
  ASSERT_TRUE(engine_ptr);
  Background& engine = *engine_ptr;
  // Asked before the clock is read: an answer given after the window
  // opened would be a block.
  const std::string first = dnstest::DigStatus(port_, "plan.test");
  if (Time::Now() >= opens) GTEST_SKIP() << "the engine started too late to see the window open";
  EXPECT_EQ(first, "NOERROR") << engine.Log();

  // Waiting for the clock to reach the window is the point here.
  const Duration left = opens - Time::Now();
  if (left > Second * 3) usleep(static_cast<useconds_t>((left - Second * 3) / Microsecond));
  const std::string before = dnstest::DigStatus(port_, "plan.test");
  if (Time::Now() < opens) {
    EXPECT_EQ(before, "NOERROR") << "blocked before the window opened";
  }
  const std::string after = answerBecomes("plan.test", "NXDOMAIN");
  EXPECT_EQ(after, "NXDOMAIN") << engine.Log();
  // A loaded machine may add a few seconds; a missed start would add a
  // whole watch interval or more.
  EXPECT_LT(Time::Now(), opens + Second * 10) << "the plan started late";
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

// A pause or a timed allow that ran out stays ended when the clock is then
// set back two hours: the engine runs under libfaketime, whose offset the
// test moves through a file. The clock goes back only once the engine took
// the ended entry out of the settings file; an edit made after that (another
// site blocked) must not bring it back either.
TEST_F(PlansE2E, EndedPauseAndAllowStayEndedWhenTheClockGoesBack) {
  const std::string lib = testing::FakeTimeLibrary();
  if (lib.empty()) GTEST_SKIP() << "libfaketime is missing; scripts/deps installs it";
  struct Case {
    const char* name;
    std::function<void(config::Config&, Time)> until;
  };
  const Case cases[] = {
      {"pause", [](config::Config& c, Time t) { c.Filtering.PauseUntil = t; }},
      {"timed allow", [](config::Config& c, Time t) { c.Filtering.AllowFor = {{"held.test", t}}; }},
  };
  const std::string clock = dir_ + "/faketime.rc";
  auto setClock = [&](const std::string& offset) {
    std::ofstream(clock, std::ios::trunc) << offset << "\n";
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    setClock("+0");
    config::Config c = holding();
    k.until(c, Time::Now() + Second * 4);
    ASSERT_TRUE(config::Save(settings_, c));
    Background engine({"LD_PRELOAD=" + lib, "FAKETIME_TIMESTAMP_FILE=" + clock, "FAKETIME_NO_CACHE=1",
                       "FAKETIME_DONT_FAKE_MONOTONIC=1", testing::AsanBehindAPreload(), testing::SvcBinary(), "-config", settings_, "-db",
                       dir_ + "/brisel.db", "-cache-dir", dir_ + "/cache"},
                      dir_, dir_ + "/engine.log", "/usr/bin/env");
    ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();

    // Ended, and seen ended: the settings file no longer holds it.
    ASSERT_EQ(answerBecomes("held.test", "NXDOMAIN"), "NXDOMAIN") << engine.Log();
    config::Config now;
    EXPECT_TRUE(testsupport::Eventually([&] {
      return config::Load(settings_, &now) && now.Filtering.PauseUntil.IsZero() && now.Filtering.AllowFor.empty();
    })) << engine.Log();

    setClock("-2h");
    EXPECT_EQ(dnstest::DigStatus(port_, "held.test"), "NXDOMAIN") << engine.Log();
    ASSERT_TRUE(config::Load(settings_, &now));
    now.Filtering.Block.push_back("other.test");
    ASSERT_TRUE(config::Save(settings_, now));
    EXPECT_EQ(answerBecomes("other.test", "NXDOMAIN"), "NXDOMAIN") << engine.Log();
    EXPECT_EQ(dnstest::DigStatus(port_, "held.test"), "NXDOMAIN") << engine.Log();
    // Started once, never again.
    const std::string log = engine.Log();
    for (const char* started : {"paused: only the malware", "websites allowed for a while"}) {
      EXPECT_EQ(log.find(started), log.rfind(started)) << started << "\n" << log;
    }
    EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
  }
}

// A pause or a timed allow that ends while the engine is stopped stays
// ended when the clock is set back before the engine starts again (an
// hour, or a day): the engine judges by its record of its last run, not by
// the clock. Both runs are under libfaketime, whose offset the test moves
// through a file; the steady clock runs true, as a machine's does.
TEST_F(PlansE2E, WhatEndedWhileTheEngineWasOffStaysEndedWhenTheClockGoesBack) {
  const std::string lib = testing::FakeTimeLibrary();
  if (lib.empty()) GTEST_SKIP() << "libfaketime is missing; scripts/deps installs it";
  struct Case {
    const char* name;
    std::function<void(config::Config&, Time)> until;
    const char* back;
  };
  const Case cases[] = {
      {"pause, an hour back", [](config::Config& c, Time t) { c.Filtering.PauseUntil = t; }, "-1h"},
      {"timed allow, an hour back", [](config::Config& c, Time t) { c.Filtering.AllowFor = {{"held.test", t}}; }, "-1h"},
      {"pause, a day back", [](config::Config& c, Time t) { c.Filtering.PauseUntil = t; }, "-1d"},
  };
  const std::string clock = dir_ + "/faketime.rc";
  auto setClock = [&](const std::string& offset) { std::ofstream(clock, std::ios::trunc) << offset << "\n"; };
  auto start = [&] {
    return std::make_unique<Background>(
        std::vector<std::string>{"LD_PRELOAD=" + lib, "FAKETIME_TIMESTAMP_FILE=" + clock, "FAKETIME_NO_CACHE=1",
                                 "FAKETIME_DONT_FAKE_MONOTONIC=1", testing::AsanBehindAPreload(), testing::SvcBinary(),
                                 "-config", settings_, "-db", dir_ + "/brisel.db", "-cache-dir", dir_ + "/cache"},
        dir_, dir_ + "/engine.log", "/usr/bin/env");
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    setClock("+0");
    std::filesystem::remove(dir_ + "/engine-clock.json");
    config::Config c = holding();
    const Time ends = Time::Now() + Second * 6;
    k.until(c, ends);
    ASSERT_TRUE(config::Save(settings_, c));
    {
      auto engine = start();
      ASSERT_TRUE(engine->WaitForLog("msg=ready")) << engine->Log();
      EXPECT_EQ(dnstest::DigStatus(port_, "held.test"), "NOERROR") << engine->Log();
      // The engine has looked at its clock while the pause or allow ran.
      ASSERT_TRUE(testsupport::Eventually([&] { return FileExists(dir_ + "/engine-clock.json"); })) << engine->Log();
      ASSERT_EQ(engine->Stop(SIGTERM), 0) << engine->Log();
      ASSERT_LT(Time::Now(), ends) << "the engine stopped after the end; the case proves nothing";
    }
    // Ended while the engine was off; then the clock goes back.
    ASSERT_TRUE(testsupport::Eventually([&] { return Time::Now() > ends + Second; }, 30));
    setClock(k.back);
    auto engine = start();
    ASSERT_TRUE(engine->WaitForLog("msg=ready")) << engine->Log();
    EXPECT_EQ(dnstest::DigStatus(port_, "held.test"), "NXDOMAIN") << engine->Log();
    EXPECT_EQ(dnstest::DigStatus(port_, "held.test"), "NXDOMAIN") << engine->Log();
    config::Config now;
    ASSERT_TRUE(config::Load(settings_, &now));
    EXPECT_TRUE(now.Filtering.PauseUntil.IsZero()) << engine->Log();
    EXPECT_TRUE(now.Filtering.AllowFor.empty()) << engine->Log();
    // Nor does a restart under the set-back clock bring it back.
    EXPECT_EQ(engine->Stop(SIGTERM), 0) << engine->Log();
    auto again = start();
    ASSERT_TRUE(again->WaitForLog("msg=ready")) << again->Log();
    EXPECT_EQ(dnstest::DigStatus(port_, "held.test"), "NXDOMAIN") << again->Log();
    EXPECT_EQ(again->Stop(SIGTERM), 0) << again->Log();
  }
}

}  // namespace
}  // namespace brisel::svc
