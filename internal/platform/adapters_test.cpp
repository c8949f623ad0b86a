#include "internal/platform/adapters.h"

#include <gtest/gtest.h>

#include "internal/base/context.h"
#include "internal/platform/policy.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/sysprog.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

constexpr uint32_t kFlags = adapter_flags::kSkipAnycast | adapter_flags::kSkipMulticast;

// The table read as a caller does: grow the buffer on 111, at most five calls.
Result<std::vector<AdapterAddresses>> Enumerate(int* calls) {
  uint32_t size = 15000;
  for (*calls = 1; *calls <= 5; ++*calls) {
    uint32_t needed = 0;
    auto table = GetAdaptersAddresses(kAfUnspec, kFlags, size, &needed);
    if (table || !IsWinError(table.error(), kErrorBufferOverflow)) return table;
    size = needed;
  }
  return Fail(Errorf("buffer kept growing"));
}

std::vector<std::string> Texts(const std::vector<SocketAddress>& list) {
  std::vector<std::string> out;
  for (const SocketAddress& sa : list) out.push_back(SocketAddressText(sa));
  return out;
}

const AdapterAddresses* ByName(const std::vector<AdapterAddresses>& table, const std::string& name) {
  for (const AdapterAddresses& a : table) {
    if (a.friendly_name == name) return &a;
  }
  return nullptr;
}

std::string NameServer(const std::string& guid, bool v6) {
  auto key = OpenKey(RegRoot::kLocalMachine,
                     std::string(v6 ? R"(SYSTEM\CurrentControlSet\Services\Tcpip6)" : R"(SYSTEM\CurrentControlSet\Services\Tcpip)") +
                         R"(\Parameters\Interfaces\)" + guid,
                     key_access::kRead);
  if (!key) return "<no key>";
  auto v = key->GetString("NameServer");
  return v ? *v : "<no value>";
}

TEST(Adapters, DefaultMachineAndBufferProtocol) {
  ScopedMachine m;
  uint32_t needed = 0;
  auto small = GetAdaptersAddresses(kAfUnspec, kFlags, 100, &needed);
  ASSERT_FALSE(small);
  EXPECT_TRUE(IsWinError(small.error(), kErrorBufferOverflow));
  EXPECT_GT(needed, 100u);
  EXPECT_TRUE(GetAdaptersAddresses(kAfUnspec, kFlags, needed, &needed));

  int calls = 0;
  auto table = Enumerate(&calls);
  ASSERT_TRUE(table) << table.error().Message();
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(table->size(), 3u);
  const AdapterAddresses* eth = ByName(*table, "Ethernet");
  const AdapterAddresses* wifi = ByName(*table, "Wi-Fi");
  const AdapterAddresses* lo = ByName(*table, "Loopback Pseudo-Interface 1");
  ASSERT_TRUE(eth && wifi && lo);
  EXPECT_EQ(eth->oper_status, OperStatus::kUp);
  EXPECT_EQ(eth->if_type, kIfTypeEthernet);
  EXPECT_EQ(Texts(eth->dns_servers), (std::vector<std::string>{"192.168.1.1", "fd00::1"}));
  EXPECT_EQ(eth->dns_servers[0].raw.size(), 16u);
  EXPECT_EQ(eth->dns_servers[1].raw.size(), 28u);
  EXPECT_EQ(eth->dns_servers[1].Family(), kAfInet6);
  EXPECT_EQ(wifi->oper_status, OperStatus::kDown);
  EXPECT_EQ(lo->if_type, kIfTypeLoopback);
  EXPECT_EQ(Texts(lo->unicast), (std::vector<std::string>{"127.0.0.1", "::1"}));

  // A table that keeps growing is given up by the caller after five calls.
  ASSERT_TRUE(script::FailWith("GetAdaptersAddresses", kErrorBufferOverflow, "", 5));
  EXPECT_FALSE(Enumerate(&calls));
  EXPECT_EQ(calls, 6);
  ASSERT_TRUE(script::FailWith("GetAdaptersAddresses", kErrorBufferOverflow, "", 4));
  EXPECT_TRUE(Enumerate(&calls));
  EXPECT_EQ(calls, 5);
  EXPECT_TRUE(IsWinError(GetAdaptersAddresses(99, kFlags, 1 << 20, &needed).error(), kErrorInvalidParameter));
}

TEST(Adapters, NetshDnsCommandsChangeTableAndNameServer) {
  ScopedMachine m;
  auto eth = script::Adapters();
  ASSERT_TRUE(eth);
  const std::string guid = eth->front().guid;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string v4, v6;  // NameServer values after the command
    std::vector<std::string> servers;  // the Ethernet adapter's servers in the table
  };
  const std::vector<Case> cases = {
      {"set static v4", {"interface", "ipv4", "set", "dnsservers", "name=12", "source=static", "address=127.0.0.1", "validate=no"},
       0, "127.0.0.1", "<no key>", {"127.0.0.1", "fd00::1"}},
      {"add second v4", {"interface", "ipv4", "add", "dnsservers", "name=12", "address=9.9.9.9", "index=2", "validate=no"},
       0, "127.0.0.1,9.9.9.9", "<no key>", {"127.0.0.1", "9.9.9.9", "fd00::1"}},
      {"add first v4", {"interface", "ipv4", "add", "dnsservers", "name=Ethernet", "address=1.1.1.1", "index=1"},
       0, "1.1.1.1,127.0.0.1,9.9.9.9", "<no key>", {"1.1.1.1", "127.0.0.1", "9.9.9.9", "fd00::1"}},
      {"add existing", {"interface", "ipv4", "add", "dnsservers", "name=12", "address=9.9.9.9"},
       1, "1.1.1.1,127.0.0.1,9.9.9.9", "<no key>", {"1.1.1.1", "127.0.0.1", "9.9.9.9", "fd00::1"}},
      {"set static v6", {"interface", "ipv6", "set", "dnsservers", "name=12", "source=static", "address=::1", "validate=no"},
       0, "1.1.1.1,127.0.0.1,9.9.9.9", "::1", {"1.1.1.1", "127.0.0.1", "9.9.9.9", "::1"}},
      {"v4 address for v6", {"interface", "ipv6", "set", "dnsservers", "name=12", "source=static", "address=1.2.3.4"},
       1, "1.1.1.1,127.0.0.1,9.9.9.9", "::1", {"1.1.1.1", "127.0.0.1", "9.9.9.9", "::1"}},
      {"unknown interface", {"interface", "ipv4", "set", "dnsservers", "name=77", "source=dhcp"},
       1, "1.1.1.1,127.0.0.1,9.9.9.9", "::1", {"1.1.1.1", "127.0.0.1", "9.9.9.9", "::1"}},
      {"back to dhcp", {"interface", "ipv4", "set", "dnsservers", "name=12", "source=dhcp"},
       0, "", "::1", {"192.168.1.1", "::1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = RunProgram(Context::Background(), "netsh", c.args);
    ASSERT_TRUE(run) << run.error().Message();
    EXPECT_EQ(run->exit_code, c.exit_code) << run->output;
    EXPECT_EQ(run->output.empty(), c.exit_code == 0) << run->output;
    EXPECT_EQ(NameServer(guid, false), c.v4);
    EXPECT_EQ(NameServer(guid, true), c.v6);
    int calls = 0;
    auto table = Enumerate(&calls);
    ASSERT_TRUE(table);
    EXPECT_EQ(Texts(ByName(*table, "Ethernet")->dns_servers), c.servers);
  }
  auto bad = RunProgram(Context::Background(), "netsh", {"interface", "ipv4", "set", "dnsservers", "name=12", "source=static", "address=x"});
  EXPECT_EQ(bad->output, "Invalid address parameter (x). It should be a valid IPv4 address.\r\n\r\n");
}

TEST(Adapters, DriftThroughTheScript) {
  ScopedMachine m;
  auto all = script::Adapters();
  ASSERT_TRUE(all);
  script::AdapterSetup a = all->front();
  a.static_v4 = {"8.8.8.8"};
  a.up = false;
  ASSERT_TRUE(script::PutAdapter(a));
  script::AdapterSetup vpn{"{11111111-2222-3333-4444-555555555555}", "VPN", "TAP adapter", 30, 30, 99, true, 53,
                           {"10.8.0.2"}, {"10.8.0.1"}, {}, {}, {}};
  ASSERT_TRUE(script::PutAdapter(vpn));
  EXPECT_EQ(NameServer(a.guid, false), "8.8.8.8");
  int calls = 0;
  auto table = Enumerate(&calls);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->size(), 4u);
  EXPECT_EQ(ByName(*table, "Ethernet")->oper_status, OperStatus::kDown);
  EXPECT_EQ(Texts(ByName(*table, "Ethernet")->dns_servers), (std::vector<std::string>{"8.8.8.8", "fd00::1"}));
  EXPECT_EQ(Texts(ByName(*table, "VPN")->dns_servers), std::vector<std::string>{"10.8.0.1"});
  auto v6only = GetAdaptersAddresses(kAfInet6, kFlags, 1 << 20, nullptr);
  ASSERT_TRUE(v6only);
  EXPECT_EQ(v6only->size(), 2u);  // the VPN and Wi-Fi have no IPv6 address
  ASSERT_TRUE(script::RemoveAdapter(vpn.guid));
  EXPECT_TRUE(IsWinError(script::RemoveAdapter(vpn.guid).error(), kErrorFileNotFound));
  EXPECT_EQ(script::Adapters()->size(), 3u);
}

TEST(Adapters, FlushAndPolicyRefreshAreCounted) {
  ScopedMachine m;
  struct Case {
    std::string name;
    std::string op;
    std::function<Status()> call;
    std::function<Result<int>()> count;
  };
  const std::vector<Case> cases = {
      {"dns flush", "DnsFlushResolverCache", [] { return FlushResolverCache(); }, [] { return script::DnsFlushCount(); }},
      {"policy refresh", "RefreshPolicyEx", [] { return RefreshPolicyEx(true, true); },
       [] { return script::PolicyRefreshCount(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(*c.count(), 0);
    EXPECT_TRUE(c.call());
    ASSERT_TRUE(script::FailWith(c.op, 1722));
    auto failed = c.call();
    ASSERT_FALSE(failed);
    EXPECT_EQ(WinErrorCode(failed.error()), 1722u);
    EXPECT_TRUE(c.call());
    EXPECT_EQ(*c.count(), 3);
  }
}

}  // namespace
}  // namespace brisel::platform
