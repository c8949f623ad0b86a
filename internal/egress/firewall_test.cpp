#include <gtest/gtest.h>

#include <algorithm>

#include "internal/base/text.h"
#include "internal/egress/egress.h"
#include "internal/netsh/netsh.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"

namespace brisel::egress {
namespace {

using platform::script::FirewallRule;

const std::string kGap = "0.0.0.0-126.255.255.255,128.0.0.0-192.0.2.0,192.0.2.2-255.255.255.255";
const std::string kAll6 = "::2-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";

config::Config settings(bool blockDoT) {
  config::Config c;
  c.Upstream.Custom = "https://dns.example/dns-query";
  c.Upstream.Bootstrap = {"192.0.2.1:53"};
  c.Egress.Enabled = true;
  c.Egress.BlockDoT = blockDoT;
  return c;
}

Plan planOf(const config::Config& c) {
  auto p = PlanFor(c);
  EXPECT_TRUE(p) << p.error().Message();
  return p ? *p : Plan{};
}

// The stored fields of every rule whose name holds the prefix.
std::vector<FirewallRule> rulesWith(std::string_view prefix) {
  auto all = platform::script::FirewallRules();
  EXPECT_TRUE(all) << all.error().Message();
  std::vector<FirewallRule> out;
  for (const FirewallRule& r : all.value_or(std::vector<FirewallRule>{})) {
    if (!r.empty() && r[0].find(prefix) != std::string::npos) out.push_back(r);
  }
  return out;
}

FirewallRule stored(const std::string& port, const std::string& proto, const std::string& family,
                    const std::string& remote) {
  return {"name=Brisel DNS egress: port " + port + " " + proto + " (" + family + ")", "dir=out", "action=block",
          "protocol=" + proto, "remoteport=" + port, "remoteip=" + remote, "enable=yes", "profile=any"};
}

void addForeign(const Context& ctx) {
  ASSERT_TRUE(netsh::Run(ctx, {"advfirewall", "firewall", "add", "rule", "name=Brisel: game.exe (out)", "dir=out",
                               "action=block", "program=C:\\Games\\game.exe", "enable=yes", "profile=any"}));
  ASSERT_TRUE(netsh::Run(ctx, {"advfirewall", "firewall", "add", "rule", "name=Brisel web filter: quic", "dir=out",
                               "action=block", "protocol=udp", "remoteport=443"}));
}

TEST(Firewall, ApplyWritesTheRulesAsNetshArguments) {
  platform::ScopedMachine m;
  const Context ctx = Context::Background();
  addForeign(ctx);
  const Plan plan = planOf(settings(true));
  ASSERT_TRUE(Apply(ctx, plan));
  const std::vector<FirewallRule> want = {
      stored("53", "udp", "IPv4", kGap),   stored("53", "tcp", "IPv4", kGap),   stored("53", "udp", "IPv6", kAll6),
      stored("53", "tcp", "IPv6", kAll6),  stored("853", "tcp", "IPv4", kGap),  stored("853", "udp", "IPv4", kGap),
      stored("853", "tcp", "IPv6", kAll6), stored("853", "udp", "IPv6", kAll6),
  };
  EXPECT_EQ(rulesWith(kRulePrefix), want);
  EXPECT_EQ(AddArgs(plan.Rules[0]),
            (std::vector<std::string>{"advfirewall", "firewall", "add", "rule",
                                      "name=Brisel DNS egress: port 53 udp (IPv4)", "dir=out", "action=block",
                                      "protocol=udp", "remoteport=53", "remoteip=" + kGap, "enable=yes",
                                      "profile=any"}));
  auto names = Inspect(ctx);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 8u);
  EXPECT_EQ(names->front(), "Brisel DNS egress: port 53 udp (IPv4)");
  // Other rules, Brisel's own of other features included, stay.
  EXPECT_EQ(rulesWith("Brisel: game.exe").size(), 1u);
  EXPECT_EQ(rulesWith("Brisel web filter: ").size(), 1u);
  EXPECT_EQ(rulesWith("Core Networking").size(), 2u);
}

// On a German Windows netsh says "Keine Regeln entsprechen ..." for a rule
// that is not there, so the first Apply must not ask to delete any.
TEST(Firewall, FirstApplyOnANonEnglishMachine) {
  platform::ScopedMachine m;
  const Context ctx = Context::Background();
  ASSERT_TRUE(platform::script::SetDisplayLanguage("de-DE"));
  Status st = Apply(ctx, planOf(settings(false)));
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(rulesWith(kRulePrefix).size(), 4u);
}

TEST(Firewall, ApplyPutsDriftBackAndDropsStaleRules) {
  platform::ScopedMachine m;
  const Context ctx = Context::Background();
  ASSERT_TRUE(platform::script::SetDisplayLanguage("de-DE"));
  ASSERT_TRUE(Apply(ctx, planOf(settings(true))));
  // Another program deletes one rule, opens another to everything and
  // writes a second copy of a third.
  ASSERT_TRUE(netsh::DeleteRule(ctx, "Brisel DNS egress: port 53 udp (IPv4)"));
  ASSERT_TRUE(netsh::DeleteRule(ctx, "Brisel DNS egress: port 53 tcp (IPv6)"));
  ASSERT_TRUE(netsh::Run(ctx, {"advfirewall", "firewall", "add", "rule", "name=Brisel DNS egress: port 53 tcp (IPv6)",
                               "dir=out", "action=block", "protocol=tcp", "remoteport=53", "remoteip=192.0.2.99"}));
  ASSERT_TRUE(netsh::Run(ctx, AddArgs(planOf(settings(true)).Rules[1])));
  // DoT is no longer blocked: the four 853 rules go.
  ASSERT_TRUE(Apply(ctx, planOf(settings(false))));
  EXPECT_EQ(rulesWith(kRulePrefix),
            (std::vector<FirewallRule>{stored("53", "udp", "IPv4", kGap), stored("53", "tcp", "IPv4", kGap),
                                       stored("53", "udp", "IPv6", kAll6), stored("53", "tcp", "IPv6", kAll6)}));
}

TEST(Firewall, RemoveTakesOnlyItsOwnRules) {
  platform::ScopedMachine m;
  const Context ctx = Context::Background();
  addForeign(ctx);
  int removed = -1;
  ASSERT_TRUE(Remove(ctx, &removed));
  EXPECT_EQ(removed, 0);
  ASSERT_TRUE(Apply(ctx, planOf(settings(true))));
  ASSERT_TRUE(Remove(ctx, &removed));
  EXPECT_EQ(removed, 8);
  EXPECT_TRUE(rulesWith(kRulePrefix).empty());
  EXPECT_EQ(rulesWith("Brisel: game.exe").size(), 1u);
  EXPECT_EQ(rulesWith("Brisel web filter: ").size(), 1u);
  auto names = Inspect(ctx);
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
}

}  // namespace
}  // namespace brisel::egress
