// The wanted set: every feature's programs once each, the owner's rules
// first, and a pause that leaves only the remote-access tools.
#include "internal/appset/appset.h"

#include <gtest/gtest.h>

#include "internal/remoteaccess/remoteaccess.h"

namespace brisel::appblock {
namespace {

std::vector<std::string> exes(const std::vector<apprules::Rule>& rules) {
  std::vector<std::string> out;
  for (const apprules::Rule& r : rules) out.push_back(r.Exe);
  return out;
}

TEST(WantedAt, EveryFeatureOnceAndAPause) {
  const Time now = Time::Now();
  config::Config c = config::Default();
  c.Apps.Enabled = true;
  c.Apps.Rules = {apprules::Rule{.Exe = "planned.exe", .Methods = {std::string(apprules::kLaunch)}}};
  c.RemoteAccess.Block = true;
  config::Plan p;
  p.ID = "evening";
  p.Name = "Evening";
  p.On = true;
  p.When = "always";
  p.Apps = {"planned.exe", "game.exe"};
  c.Plans = {p};
  config::TimeLimit l;
  l.Exe = "limited.exe";
  l.Weekdays = l.Weekend = 1;
  c.Limits.Enabled = true;
  c.Limits.Rules = {l};

  const Wanted w = WantedAt(c, now, {"limited.exe"});
  EXPECT_EQ(exes(w.Owned), std::vector<std::string>{"planned.exe"});
  std::vector<std::string> built = exes(remoteAccessRules(c));
  built.insert(built.end(), {"limited.exe", "game.exe"});
  EXPECT_EQ(exes(w.Built), built) << "the plan's planned.exe is the owner's already";
  EXPECT_TRUE(WantedAt(c, now, {}).Built.size() == built.size() - 1) << "nothing used up, no limit block";

  c.Filtering.PauseUntil = now + Hour;
  const Wanted paused = WantedAt(c, now, {"limited.exe"});
  EXPECT_TRUE(paused.Owned.empty());
  EXPECT_EQ(paused.Built, remoteAccessRules(c));
  c.RemoteAccess.Block = false;
  EXPECT_TRUE(WantedAt(c, now, {"limited.exe"}).Empty());
}

TEST(UsedUp, FromTheDaysRecord) {
  const Time now = Time::Now();
  config::Config c = config::Default();
  config::TimeLimit l;
  l.Exe = "limited.exe";
  l.Weekdays = l.Weekend = 1;
  c.Limits.Enabled = true;
  c.Limits.Rules = {l};
  limits::Ledger today;
  today.Roll(now);
  today.Used["limited.exe"] = 5 * 60 * 1000;
  EXPECT_EQ(UsedUp(today, c, now), std::set<std::string>{"limited.exe"});
  limits::Ledger yesterday = today;
  yesterday.Day = "2000-01-01";
  EXPECT_TRUE(UsedUp(yesterday, c, now).empty()) << "a new day starts from nothing";
  c.Limits.Enabled = false;
  EXPECT_TRUE(UsedUp(today, c, now).empty());
}

}  // namespace
}  // namespace brisel::appblock
