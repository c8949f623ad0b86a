#include "internal/netsh/netsh.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "internal/base/file.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/winerror.h"

namespace brisel::netsh {
namespace {

// Replaces the machine's netsh with a real program (a shell script).
void InstallNetsh(const platform::ScopedMachine& m, const std::string& body) {
  std::string dir = m.Root() + "/Windows/System32";
  ASSERT_TRUE(MakeDirs(dir));
  std::ofstream(dir + "/netsh.exe") << "#!/bin/sh\n" << body;
  chmod((dir + "/netsh.exe").c_str(), 0755);
}

TEST(RuleNames, Parsing) {
  struct Case {
    std::string name, listing, prefix;
    std::vector<std::string> want;
  };
  const std::string p = "Brisel DNS egress: ";
  const Case cases[] = {
      {"label, blanks and carriage return dropped",
       "Rule Name:                            Brisel DNS egress: port 53 udp (IPv4)\r\n", p,
       {"Brisel DNS egress: port 53 udp (IPv4)"}},
      {"label in another language",
       "Regelname:        Brisel DNS egress: port 853 tcp\r\n", p, {"Brisel DNS egress: port 853 tcp"}},
      {"repeated name once", "x: Brisel DNS egress: a\ny: Brisel DNS egress: a\n", p,
       {"Brisel DNS egress: a"}},
      {"names differing in case both kept", "Brisel DNS egress: a\nBrisel DNS egress: A\n", p,
       {"Brisel DNS egress: a", "Brisel DNS egress: A"}},
      {"prefix in the middle of a line", "some text Brisel DNS egress: b tail\n", p,
       {"Brisel DNS egress: b tail"}},
      {"no match", "Rule Name: Core Networking - DNS (UDP-Out)\n", p, {}},
      {"order of first appearance", "Brisel DNS egress: z\nBrisel DNS egress: a\nBrisel DNS egress: z\n",
       p, {"Brisel DNS egress: z", "Brisel DNS egress: a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseRuleNames(c.listing, c.prefix), c.want);
  }
}

TEST(Netsh, AgainstTheSimulatedFirewall) {
  platform::ScopedMachine m;
  Context ctx = Context::Background();
  const std::string name = "Brisel DNS egress: port 53 udp (IPv4)";
  ASSERT_TRUE(netsh::Run(ctx, {"advfirewall", "firewall", "add", "rule", "name=" + name, "dir=out",
                        "action=block", "protocol=UDP", "remoteport=53"}));
  ASSERT_TRUE(netsh::Run(ctx, {"advfirewall", "firewall", "add", "rule", "name=Brisel web filter: quic",
                        "dir=out", "action=block", "protocol=UDP", "remoteport=443"}));
  auto names = RuleNames(ctx, "Brisel DNS egress: ");
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_EQ(*names, std::vector<std::string>{name});
  EXPECT_TRUE(DeleteRule(ctx, name));
  // Deleting again succeeds: netsh says no rules match.
  EXPECT_TRUE(DeleteRule(ctx, name));
  names = RuleNames(ctx, "Brisel DNS egress: ");
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
}

TEST(Netsh, FailuresCarryTheOutput) {
  platform::ScopedMachine m;
  Context ctx = Context::Background();
  struct Case {
    std::string name, script;
    std::string want_run, want_delete;
  };
  const Case cases[] = {
      {"no rules match in capitals", "echo 'NO RULES MATCH the specified criteria.'; exit 1\n", "",
       ""},
      {"another failure", "echo '  The requested operation requires elevation (Run as administrator).  '; exit 1\n",
       "exit status 1: The requested operation requires elevation (Run as administrator).",
       "deleting rule \"r 1\": exit status 1: The requested operation requires elevation (Run as administrator)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallNetsh(m, c.script);
    Status del = DeleteRule(ctx, "r 1");
    if (c.want_delete.empty()) {
      EXPECT_TRUE(del);
    } else {
      ASSERT_FALSE(del);
      EXPECT_EQ(del.error().Message(), c.want_delete);
      Status run = netsh::Run(ctx, {"x"});
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error().Message(), c.want_run);
      auto names = RuleNames(ctx, "Brisel");
      ASSERT_FALSE(names);
      EXPECT_EQ(names.error().Message(), "listing firewall rules: exit status 1");
    }
  }
}

TEST(Netsh, ArgumentsReachNetshOneByOne) {
  platform::ScopedMachine m;
  InstallNetsh(m, "for a in \"$@\"; do echo \"[$a]\"; done\n");
  std::string out;
  ASSERT_TRUE(Output(Context::Background(), {"delete", "name=Brisel DNS egress: a b"}, &out));
  EXPECT_EQ(out, "[delete]\n[name=Brisel DNS egress: a b]\n");
}

TEST(Netsh, CancelledRunStopsAndFails) {
  platform::ScopedMachine m;
  InstallNetsh(m, "exec sleep 30\n");
  Context ctx = Context::WithCancel(Context::Background());
  ctx.Cancel();
  Status st = netsh::Run(ctx, {"advfirewall"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCanceled)) << st.error().Message();
}

TEST(Netsh, MissingNetshFailsToStart) {
  platform::ScopedMachine m;
  ASSERT_TRUE(platform::script::FailWith("RunProgram", platform::kErrorFileNotFound));
  std::string out;
  Status st = Output(Context::Background(), {"advfirewall"}, &out);
  ASSERT_FALSE(st);
  EXPECT_TRUE(platform::IsWinError(st.error(), platform::kErrorFileNotFound));
}

}  // namespace
}  // namespace brisel::netsh
