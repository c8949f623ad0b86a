// -egress as a person runs it: the built brisel-svc against the simulated
// firewall of a fresh machine, with the machine's settings file.
#include <gtest/gtest.h>

#include "cmd/brisel-svc/cmd_test_util.h"
#include "internal/base/text.h"
#include "internal/netcfg/snapshot.h"
#include "internal/netsh/netsh.h"
#include "internal/platform/script.h"
#include "internal/platform/token.h"

namespace brisel::svc {
namespace {

using platform::script::FirewallRule;

const std::string kGap = "0.0.0.0-126.255.255.255,128.0.0.0-192.0.2.0,192.0.2.2-255.255.255.255";
const std::string kAll6 = "::2-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
const std::string kResidual =
    "any program on this machine can still reach 192.0.2.1 on DNS ports, because a Windows firewall block cannot "
    "exempt one program; a resolver at an address Brisel does not know about is not covered";

FirewallRule stored(const std::string& proto, const std::string& family, const std::string& remote) {
  return {"name=Brisel DNS egress: port 53 " + proto + " (" + family + ")", "dir=out", "action=block",
          "protocol=" + proto, "remoteport=53", "remoteip=" + remote, "enable=yes", "profile=any"};
}

const std::vector<FirewallRule> kWant = {stored("udp", "IPv4", kGap), stored("tcp", "IPv4", kGap),
                                         stored("udp", "IPv6", kAll6), stored("tcp", "IPv6", kAll6)};

class EgressCommand : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    if (!platform::IsElevated()) GTEST_SKIP() << "writing firewall rules needs an elevated (root) test run";
    config::Config c = withPassword();
    c.Upstream.Custom = "https://dns.example/dns-query";
    c.Upstream.Bootstrap = {"192.0.2.1:53"};
    c.SystemDNS.Apply = true;
    c.Egress.Enabled = true;
    c.Egress.BlockDoT = false;
    c.Egress.BlockKnownDoH = false;
    save(c);
  }
  // The stored rules whose name holds the prefix.
  static std::vector<FirewallRule> rulesWith(std::string_view prefix) {
    std::vector<FirewallRule> out;
    const std::vector<FirewallRule> all = platform::script::FirewallRules().value();
    for (const FirewallRule& r : all) {
      if (r[0].find(prefix) != std::string::npos) out.push_back(r);
    }
    return out;
  }
  // Points the machine's "Ethernet" adapter at this machine, as the engine
  // does when it takes DNS over.
  static void pointAtBrisel() {
    const std::vector<platform::script::AdapterSetup> all = platform::script::Adapters().value();
    for (auto a : all) {
      if (a.name != "Ethernet") continue;
      a.static_v4 = {"127.0.0.1"};
      ASSERT_TRUE(platform::script::PutAdapter(a));
    }
  }
};

TEST_F(EgressCommand, ApplyShowRepairAndRemove) {
  const Context ctx = Context::Background();
  ASSERT_TRUE(netsh::Run(ctx, {"advfirewall", "firewall", "add", "rule", "name=Brisel: game.exe (out)", "dir=out",
                               "action=block", "program=C:\\Games\\game.exe"}));
  auto applied = run({"-egress", "apply"});
  ASSERT_EQ(applied.Code, 0) << applied.Err;
  EXPECT_TRUE(applied.Out.ends_with("Applied 4 rule(s).\n\nWhat this does not cover:\n  " + kResidual + "\n"))
      << applied.Out;
  EXPECT_EQ(rulesWith("Brisel DNS egress: "), kWant);

  auto shown = run({"-egress", "show"});
  ASSERT_EQ(shown.Code, 0) << shown.Err;
  EXPECT_EQ(shown.Out,
            "enabled                          true\n"
            "block DNS-over-TLS               false\n"
            "block DNS-over-HTTPS by address  false\n"
            "own network allowed              false\n"
            "\nRules in the firewall: 4\n"
            "  Brisel DNS egress: port 53 udp (IPv4)\n"
            "  Brisel DNS egress: port 53 tcp (IPv4)\n"
            "  Brisel DNS egress: port 53 udp (IPv6)\n"
            "  Brisel DNS egress: port 53 tcp (IPv6)\n"
            "\nRules the settings ask for: 4\n"
            "  port 53/udp \u2014 plain DNS to any resolver but Brisel\n"
            "  port 53/tcp \u2014 plain DNS to any resolver but Brisel\n"
            "  port 53/udp \u2014 plain DNS to any resolver but Brisel\n"
            "  port 53/tcp \u2014 plain DNS to any resolver but Brisel\n"
            "\nWhat this does not cover:\n  " + kResidual + "\n");

  // Drift: one rule deleted, another opened up; applying again puts both back.
  ASSERT_TRUE(netsh::DeleteRule(ctx, "Brisel DNS egress: port 53 udp (IPv4)"));
  ASSERT_TRUE(netsh::DeleteRule(ctx, "Brisel DNS egress: port 53 tcp (IPv6)"));
  ASSERT_TRUE(netsh::Run(ctx, {"advfirewall", "firewall", "add", "rule", "name=Brisel DNS egress: port 53 tcp (IPv6)",
                               "dir=out", "action=block", "protocol=tcp", "remoteport=53", "remoteip=2001:db8::1"}));
  auto repaired = run({"-egress", "apply"});
  ASSERT_EQ(repaired.Code, 0) << repaired.Err;
  EXPECT_EQ(rulesWith("Brisel DNS egress: "), kWant);

  // Removing asks the service password and takes only these rules.
  EXPECT_EQ(run({"-egress", "remove", "-password", "wrong horse"}).Code, 3);
  EXPECT_EQ(rulesWith("Brisel DNS egress: ").size(), 4u);
  auto removed = run({"-egress", "remove", "-password", "correct horse"});
  ASSERT_EQ(removed.Code, 0) << removed.Err;
  EXPECT_EQ(removed.Out,
            "Removed 4 DNS egress rule(s).\n\nNote: egress.enabled is still on in the settings, so a running "
            "service will put them back.\n");
  EXPECT_TRUE(rulesWith("Brisel DNS egress: ").empty());
  EXPECT_EQ(rulesWith("Brisel: game.exe").size(), 1u);
}

// Faults mended: each test below failed before its fix.

// An engine killed while it owned DNS leaves the adapters on loopback, its
// record and its egress rules behind; removing the service hands DNS back
// from the record, lifts only our rules and says how many went.
TEST_F(EgressCommand, UninstallAfterAKilledEngineHandsDNSBackAndLiftsOnlyOurRules) {
  const Context ctx = Context::Background();
  ASSERT_EQ(run({"-service", "install"}).Code, 0);
  ASSERT_TRUE(netsh::Run(ctx, {"advfirewall", "firewall", "add", "rule", "name=Other DNS egress: port 53", "dir=out",
                               "action=block", "protocol=udp", "remoteport=53"}));
  ASSERT_EQ(run({"-egress", "apply"}).Code, 0);
  auto before = netcfg::List();
  ASSERT_TRUE(before);
  netcfg::Snapshot record = netcfg::TakeSnapshot(netcfg::Eligible(*before));
  record.Applied = true;
  const std::string snapshot = DirName(settings_) + "/dns-snapshot.json";
  ASSERT_TRUE(record.Save(snapshot));
  const std::vector<platform::script::AdapterSetup> original = platform::script::Adapters().value();
  pointAtBrisel();

  auto removed = run({"-service", "uninstall"});
  ASSERT_EQ(removed.Code, 0) << removed.Err;
  EXPECT_NE(removed.Out.find("Done. Snapshot removed.\nRemoved 4 DNS egress firewall rule(s).\nRemoved service "
                             "\"Brisel\" (it was stopped first, so DNS is restored).\n"),
            std::string::npos)
      << removed.Out;
  EXPECT_EQ(platform::script::Adapters().value(), original);
  EXPECT_FALSE(FileExists(snapshot));
  EXPECT_TRUE(rulesWith("Brisel DNS egress: ").empty());
  EXPECT_EQ(rulesWith("Other DNS egress: ").size(), 1u);
}

// Applying by hand while the machine does not ask Brisel cuts its DNS: the
// command says so before it writes the rules, and only then.
TEST_F(EgressCommand, ApplyWarnsWhenBriselIsNotTheResolver) {
  const std::string warning =
      "Warning: this machine's DNS does not point at Brisel now, so these rules cut this machine's DNS until they "
      "are removed (brisel-svc -egress remove) or the engine takes DNS over.\n\n";
  auto cut = run({"-egress", "apply"});
  ASSERT_EQ(cut.Code, 0) << cut.Err;
  EXPECT_TRUE(cut.Out.starts_with(warning + "Applied 4 rule(s).")) << cut.Out;

  pointAtBrisel();
  auto owned = run({"-egress", "apply"});
  ASSERT_EQ(owned.Code, 0) << owned.Err;
  EXPECT_TRUE(owned.Out.starts_with("Applied 4 rule(s).")) << owned.Out;
}

TEST_F(EgressCommand, Refusals) {
  config::Config off = load();
  off.Egress.Enabled = false;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool lockdownOff;
    std::string wantErr;
  };
  const Case cases[] = {
      {"unknown action", {"-egress", "lift"}, false, "unknown -egress action \"lift\": want show, apply or remove"},
      {"apply with the lockdown off", {"-egress", "apply"}, true,
       "egress.enabled is off in the settings; turn it on rather than applying rules the service will remove"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lockdownOff) save(off);
    auto r = run(c.args);
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Err, c.wantErr + "\n");
  }
  EXPECT_TRUE(rulesWith("Brisel DNS egress: ").empty());
  auto shown = run({"-egress", "show"});
  ASSERT_EQ(shown.Code, 0) << shown.Err;
  EXPECT_TRUE(shown.Out.ends_with("\nRules in the firewall: 0\n")) << shown.Out;
}

}  // namespace
}  // namespace brisel::svc
