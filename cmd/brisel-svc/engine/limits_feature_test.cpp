// The daily limits' state: launch blocks only for used-up program limits
// while limits are on, the used-up sites without their prefix, and a
// change reported only when the keys differ.
#include "cmd/brisel-svc/engine/limits_feature.h"

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/limits/limits.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/fake_clock.h"

namespace brisel::svc {
namespace {

config::TimeLimit limitOf(std::string exe, std::string site) {
  config::TimeLimit l;
  l.Exe = std::move(exe);
  l.Site = std::move(site);
  return l;
}

TEST(DailyLimitsFeature, UsedUpKeysGiveBlocksAndSites) {
  config::Config c = config::Default();
  c.Limits.Enabled = true;
  c.Limits.Rules = {limitOf("game.exe", ""), limitOf("chat.exe", ""), limitOf("", "video.example")};
  DailyLimitsFeature f;
  EXPECT_TRUE(f.Rules(c).empty()) << "nothing known before the loop's first count";
  EXPECT_TRUE(f.SetOut(std::set<std::string>{"game.exe", "site:video.example"}));
  EXPECT_FALSE(f.SetOut(std::set<std::string>{"game.exe", "site:video.example"})) << "the same keys";

  const std::vector<apprules::Rule> rules = f.Rules(c);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].Exe, "game.exe");
  EXPECT_EQ(rules[0].Label, "game.exe (daily time limit)");
  EXPECT_EQ(f.SpentSites(), std::vector<std::string>{"video.example"});

  c.Limits.Enabled = false;
  EXPECT_TRUE(f.Rules(c).empty()) << "limits switched off block nothing";
}

// At start the limits already used up today, from limits.json, are in
// force before any other row of the walk: the used-up keys set and the
// used-up sites handed to the policy; a later step reads the file no more.
TEST(DailyLimitsFeature, StartPutsTodaysUsedUpLimitsInForce) {
  platform::ScopedMachine m;
  const std::string dir = m.Root() + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(dir));
  testsupport::FakeClock clock(Time::Local(2026, 3, 10, 12, 0, 0));
  limits::Ledger l;
  l.Day = "2026-03-10";
  l.Used = {{"game.exe", 61000}, {"site:video.example", 61000}, {"chat.exe", 1000}};
  ASSERT_TRUE(limits::Write(dir, l));
  std::vector<std::vector<std::string>> published;
  DailyLimitsHooks h;
  h.Folder = [&] { return dir; };
  h.Timer = &clock;
  h.PublishSpent = [&](std::vector<std::string> s) { published.push_back(s); };
  DailyLimitsFeature f(h);
  config::Config c = config::Default();
  c.Limits.Enabled = true;
  c.Limits.Rules = {limitOf("game.exe", ""), limitOf("chat.exe", ""), limitOf("", "video.example")};
  for (config::TimeLimit& r : c.Limits.Rules) r.Weekdays = r.Weekend = 1;
  Context ctx = Context::Background();

  ASSERT_TRUE(f.Apply(ctx, engineloop::FeatureStep{engineloop::FeatureStep::kStart, nullptr, c, c}));
  EXPECT_EQ(f.UsedUp(), (std::set<std::string>{"game.exe", "site:video.example"}));
  EXPECT_EQ(published, std::vector<std::vector<std::string>>{{"video.example"}});

  ASSERT_TRUE(limits::Write(dir, limits::Ledger{}));
  ASSERT_TRUE(f.Apply(ctx, engineloop::FeatureStep{engineloop::FeatureStep::kChange, &c, c, c}));
  EXPECT_EQ(f.UsedUp(), (std::set<std::string>{"game.exe", "site:video.example"})) << "the loop counts from here";
  EXPECT_EQ(published.size(), 1u);
}

}  // namespace
}  // namespace brisel::svc
