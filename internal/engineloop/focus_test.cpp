// The focus watch over injected time: a session starting, each phase
// beginning (names flushed at a work block only), the DNS schedule table
// following the work blocks, and a stop; the helpers that decide what a
// session change needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "internal/config/focus.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/testing_host.h"

namespace brisel::engineloop {
namespace {

using testing::FakeClock;
using testing::LocalSettings;
using testing::LogCapture;
using testing::TestHost;
using testing::WaitFor;

const Time kStart = Time::Local(2026, 3, 10, 9, 0, 0);

config::Config withSession(config::Config c, Time at, std::vector<std::string> groups) {
  c.Focus.Groups = std::move(groups);
  return config::StartFocus(c, at, config::FocusPresets()[0], 2).value();
}

TEST(FocusWatch, PhasesFollowTheClock) {
  LogCapture logs;
  TestHost host;
  host.groupRules["social"] = {3, "||social.example^\n"};
  FakeClock clock(kStart + Minute);
  Loops loops(host, host.state, host.Opts(&clock));
  const config::Config running = withSession(LocalSettings(), kStart, {"social"});
  host.state.SetSettings(running);
  Context ctx = Context::WithCancel(Context::Background());
  std::thread watch([&] { loops.watches().focus.Run(ctx, config::FocusSession{}); });
  auto blocking = [&] { return host.Policy().Schedule->Blocking("social", clock.Now()); };

  ASSERT_TRUE(WaitFor([&] { return logs.Has("focus: a work block began"); })) << logs.All();
  EXPECT_TRUE(logs.Has("msg=\"focus session started\" blocks=2 work=25m0s break=5m0s groups=social")) << logs.All();
  EXPECT_TRUE(logs.Has("block=1 of=2 until=09:25:00")) << logs.All();
  EXPECT_TRUE(host.calls.Has("LoadBundles")) << "the session's group is not loaded otherwise";
  EXPECT_TRUE(blocking());
  // The reload's flush, then the work block's, which follows its log line.
  EXPECT_TRUE(WaitFor([&] { return std::ranges::count(host.calls.Peek(), "FlushNames") == 2; }));
  host.calls.Take();

  clock.Set(kStart + Minute * 26);
  loops.watches().focus.Kick();
  ASSERT_TRUE(WaitFor([&] { return logs.Has("focus: a break began"); })) << logs.All();
  EXPECT_TRUE(logs.Has("until=09:30:00")) << logs.All();
  EXPECT_FALSE(blocking()) << "the break lets the group through";
  EXPECT_FALSE(host.calls.Has("FlushNames")) << "a break flushes nothing";

  clock.Set(kStart + Minute * 31);
  loops.watches().focus.Kick();
  ASSERT_TRUE(WaitFor([&] { return logs.Has("block=2 of=2"); })) << logs.All();
  EXPECT_TRUE(blocking());
  EXPECT_TRUE(WaitFor([&] { return host.calls.Has("FlushNames"); }));

  host.calls.Take();
  host.state.SetSettings(config::StopFocus(running, clock.Now()));
  loops.watches().focus.Kick();
  ASSERT_TRUE(WaitFor([&] { return logs.Has("focus session stopped"); })) << logs.All();
  EXPECT_TRUE(host.Policy().Schedule->Groups().empty()) << "the session's schedule is gone";
  EXPECT_TRUE(host.calls.Has("LoadBundles")) << "the session's group is dropped again";
  ctx.Cancel();
  watch.join();
  loops.watches().focus.Kick();  // no watch: nothing to wake, nothing breaks
}

TEST(FocusWatch, WhatAChangeNeeds) {
  const config::Config base = LocalSettings();
  const config::Config social = withSession(base, kStart, {"social"});
  config::Config loaded = social;
  loaded.Filtering.Groups.push_back("social");
  const config::FocusSession none;
  struct Case {
    std::string name;
    config::FocusSession prev, next;
    config::Config cfg;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"a session with a group not loaded otherwise", none, social.Focus.Session, social, true},
      {"its end drops the group again", social.Focus.Session, none, social, true},
      {"a group loaded anyway needs no reload", none, loaded.Focus.Session, loaded, false},
      {"no session either side", none, none, base, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(focusLoads(k.prev, k.next, k.cfg, kStart + Minute), k.loads);
  }
  EXPECT_TRUE(sameFocus(runningFocus(kStart + Minute, social), social.Focus.Session));
  EXPECT_TRUE(config::IsZero(runningFocus(kStart - Minute, social))) << "not started yet";
  EXPECT_TRUE(config::IsZero(runningFocus(kStart + Hour * 2, social))) << "run out";
  config::FocusSession other = social.Focus.Session;
  other.Groups = {"games"};
  EXPECT_FALSE(sameFocus(other, social.Focus.Session));
}

}  // namespace
}  // namespace brisel::engineloop
