// The daily limits' state: launch blocks only for used-up program limits
// while limits are on, the used-up sites without their prefix, and a
// change reported only when the keys differ.
#include "cmd/brisel-svc/engine/limits_feature.h"

#include <gtest/gtest.h>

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

  const std::vector<appblock::Rule> rules = f.Rules(c);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].Exe, "game.exe");
  EXPECT_EQ(rules[0].Label, "game.exe (daily time limit)");
  EXPECT_EQ(f.SpentSites(), std::vector<std::string>{"video.example"});

  c.Limits.Enabled = false;
  EXPECT_TRUE(f.Rules(c).empty()) << "limits switched off block nothing";
}

}  // namespace
}  // namespace brisel::svc
