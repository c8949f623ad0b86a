// The adapter listing, the netsh changes and the snapshot record, on the
// simulated machine.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/netcfg/adapters.h"
#include "internal/netcfg/manager.h"
#include "internal/netcfg/snapshot.h"
#include "internal/netcfg/testmachine.h"
#include "internal/platform/sim_testing.h"

namespace brisel::netcfg {
namespace {

TEST(ParseAddrList, Cases) {
  struct Case {
    std::string name, input;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"comma blank semicolon and a word", "192.0.2.1,192.0.2.2 ; nonsense", {"192.0.2.1", "192.0.2.2"}},
      {"empty", "", {}},
      {"mapped IPv6 becomes IPv4", "::ffff:192.0.2.1", {"192.0.2.1"}},
      {"IPv6 compressed", "2001:0db8:0:0::53", {"2001:db8::53"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseAddrList(c.input), c.want);
  }
}

TEST(UsableDNSAddr, Cases) {
  struct Case {
    std::string input;
    bool want;
  };
  const Case cases[] = {{"0.0.0.0", false}, {"::", false},      {"fec0:0:0:ffff::1", false},
                        {"fe80::1", true},  {"192.0.2.1", true}, {"nonsense", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(usableDNSAddr(c.input), c.want);
  }
}

class NetcfgTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::SetUpMachine()); }
  Adapter Find(const std::string& name) {
    auto all = List();
    EXPECT_TRUE(all) << all.error().Message();
    for (const Adapter& a : *all) {
      if (a.Name == name) return a;
    }
    ADD_FAILURE() << "no adapter " << name;
    return {};
  }
  platform::ScopedMachine machine_;
};

TEST_F(NetcfgTest, ListsEveryAdapterAndTellsWhichAreEligible) {
  auto all = List();
  ASSERT_TRUE(all) << all.error().Message();
  std::vector<std::string> eligible;
  for (const Adapter& a : Eligible(*all)) eligible.push_back(a.Name);
  EXPECT_EQ(all->size(), 4u);
  EXPECT_EQ(eligible, (std::vector<std::string>{"Ethernet", "Office LAN"}));
  Adapter lan = Find("Office LAN");
  EXPECT_EQ(lan.StaticV4, (std::vector<std::string>{"192.0.2.53", "192.0.2.54"}));
  EXPECT_EQ(lan.EffectiveV4, lan.StaticV4);
  EXPECT_EQ(lan.EffectiveV6, (std::vector<std::string>{"2001:db8::53"}));
  EXPECT_EQ(Find("Ethernet").EffectiveV4, (std::vector<std::string>{"192.168.1.1"}));
  EXPECT_EQ(lan.String(), "Office LAN (index 17)");
}

TEST_F(NetcfgTest, SetServersSetsThenAddsAndStopsAtTheFirstFailure) {
  Adapter eth = Find("Ethernet");
  const Family& v4 = Families()[0];
  ASSERT_TRUE(SetServers(Context::Background(), v4, eth, {"192.0.2.1", "192.0.2.2", "192.0.2.3"}));
  EXPECT_EQ(Find("Ethernet").StaticV4, (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.3"}));
  // netsh refuses a server the list holds already: the third add fails.
  Status st = SetServers(Context::Background(), v4, eth, {"192.0.2.7", "192.0.2.8", "192.0.2.7"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(HasPrefix(st.error().Message(), "adding ipv4 DNS 192.0.2.7 on Ethernet (index 12): netsh interface "
                                              "ipv4 add dnsservers name=12 address=192.0.2.7 index=3 validate=no: "))
      << st.error().Message();
  EXPECT_EQ(Find("Ethernet").StaticV4, (std::vector<std::string>{"192.0.2.7", "192.0.2.8"}));
  ASSERT_TRUE(ResetToDHCP(Context::Background(), v4, eth));
  EXPECT_TRUE(Find("Ethernet").StaticV4.empty());
  EXPECT_FALSE(SetServers(Context::Background(), v4, eth, {}));
}

TEST(FamilyState, DropsLoopbackServers) {
  struct Case {
    std::string name;
    std::vector<std::string> input;
    FamilyState want;
  };
  const Case cases[] = {
      {"only the engine", {"127.0.0.1"}, {"dhcp", {}}},
      {"engine and a server", {"192.0.2.1", "127.0.0.1"}, {"static", {"192.0.2.1"}}},
      {"ipv6 loopback", {"::1", "2001:db8::1"}, {"static", {"2001:db8::1"}}},
      {"none", {}, {"dhcp", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(familyState(c.input), c.want);
  }
}

TEST_F(NetcfgTest, SnapshotRoundTripsAndRefusesOtherVersions) {
  const std::string path = machine_.Root() + "/snap/dns-snapshot.json";
  Snapshot empty = TakeSnapshot({});
  ASSERT_TRUE(empty.Save(path));
  auto text = ReadFile(path);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"adapters\": null"), std::string::npos) << *text;
  EXPECT_NE(text->find("\"applied_at\": \"0001-01-01T00:00:00Z\""), std::string::npos) << *text;
  EXPECT_NE(text->back(), '\n');

  auto all = List();
  ASSERT_TRUE(all);
  Snapshot s = TakeSnapshot(Eligible(*all));
  s.Applied = true;
  ASSERT_TRUE(s.Save(path));
  auto back = LoadSnapshot(path);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Adapters, s.Adapters);
  EXPECT_TRUE(back->Applied);
  EXPECT_EQ(back->PriorServers(), (std::vector<std::string>{"192.0.2.53", "192.0.2.54", "2001:db8::53"}));
  EXPECT_EQ(back->Describe().substr(back->Describe().find('\n')),
            "\n  Ethernet: v4=dhcp[] v6=dhcp[]\n  Office LAN: v4=static[192.0.2.53 192.0.2.54] v6=static[2001:db8::53]");

  ASSERT_TRUE(WriteFileAtomic(path, R"({"version": 2, "adapters": null})"));
  auto v2 = LoadSnapshot(path);
  ASSERT_FALSE(v2);
  EXPECT_EQ(v2.error().Message(), fmt::format("snapshot {} has version 2, want 1", Quote(path)));
  ASSERT_TRUE(RemoveSnapshot(path));
  ASSERT_TRUE(RemoveSnapshot(path));
  auto gone = LoadSnapshot(path);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(Is(gone.error(), ErrNoSnapshot));
}

// Regression: an elevated restore must not replay a record that a standard
// user could have written (the per-user default lies in a folder that user
// owns).
TEST_F(NetcfgTest, AnElevatedLoadRefusesARecordUsersCanChange) {
  if (!IsElevated()) GTEST_SKIP() << "needs an elevated (root) test run";
  const std::string path = machine_.Root() + "/dns-snapshot.json";
  Snapshot s = TakeSnapshot({});
  ASSERT_TRUE(s.Save(path));
  EXPECT_TRUE(LoadTrustedSnapshot(path)) << "a record this process saved is protected";
  ASSERT_TRUE(WriteFileAtomic(path, R"({"version": 1, "adapters": null, "applied": true})"));
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);  // written by anyone
  auto planted = LoadTrustedSnapshot(path);
  ASSERT_FALSE(planted);
  EXPECT_NE(planted.error().Message().find("can be changed without administrator rights"), std::string::npos)
      << planted.error().Message();
  EXPECT_NE(planted.error().Message().find("brisel-svc -restore-dns -dns-snapshot"), std::string::npos);
}

TEST_F(NetcfgTest, RestoreFamilyFallsBackToDHCPWithoutParsableServers) {
  Adapter lan = Find("Office LAN");
  ASSERT_TRUE(RestoreFamily(Context::Background(), Families()[0], lan, {"static", {"not-an-address"}}));
  EXPECT_TRUE(Find("Office LAN").StaticV4.empty());
  ASSERT_TRUE(RestoreFamily(Context::Background(), Families()[0], lan, {"static", {"192.0.2.9"}}));
  EXPECT_EQ(Find("Office LAN").StaticV4, (std::vector<std::string>{"192.0.2.9"}));
}

TEST(ProbeResolver, AnyReplyButServfailIsHealthy) {
  struct Case {
    std::string name;
    int rcode;
    bool want;
  };
  const Case cases[] = {{"NXDOMAIN", 3, true}, {"NOERROR", 0, true}, {"REFUSED", 5, true}, {"SERVFAIL", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TinyDNS dns(c.rcode);
    Context ctx = Context::WithTimeout(Context::Background(), Second * 2);
    Status st = probeResolver(ctx, "127.0.0.1", dns.Port());
    EXPECT_EQ(static_cast<bool>(st), c.want) << (st ? "" : st.error().Message());
  }
  testing::TinyDNS silent(0);
  silent.SetAnswering(false);
  Status st = probeResolver(Context::WithTimeout(Context::Background(), Millisecond * 300), "127.0.0.1", silent.Port());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), fmt::format("probing 127.0.0.1:{}: i/o timeout", silent.Port()));
}

}  // namespace
}  // namespace brisel::netcfg
