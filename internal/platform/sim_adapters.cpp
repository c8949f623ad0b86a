// The adapters of the simulated machine: records in "network/adapters.json"
// (a fresh machine has the three default ones), static DNS servers in the
// registry's NameServer values, and the adapter table built from both.
#include <arpa/inet.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/platform/adapters.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_network.h"
#include "internal/platform/sim_store.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace sim {
namespace {

using script::AdapterSetup;

const SimStore& AdapterStore() {
  static const SimStore store("network/adapters.json");
  return store;
}

// A LUID as Windows composes it: the interface type above the per-type index.
uint64_t Luid(uint32_t type, uint32_t n) { return uint64_t{type} << 48 | uint64_t{n} << 24; }

std::vector<AdapterSetup> DefaultAdapters() {
  return {
      {"{6B29FC40-CA47-1067-B31D-00DD010662DA}", "Ethernet", "Intel(R) Ethernet Connection (7) I219-V", 12, 12,
       Luid(kIfTypeEthernet, 1), true, kIfTypeEthernet, {"192.168.1.23", "fe80::1c2a:3bff:fe4d:5e6f"},
       {"192.168.1.1"}, {"fd00::1"}, {}, {}},
      {"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", "Wi-Fi", "Intel(R) Wi-Fi 6 AX201 160MHz", 9, 9,
       Luid(kIfTypeWifi, 0), false, kIfTypeWifi, {}, {}, {}, {}, {}},
      {"{0D7B1F2A-8E3C-4B5D-9F60-7A8B9C0D1E2F}", "Loopback Pseudo-Interface 1", "Software Loopback Interface 1",
       1, 1, Luid(kIfTypeLoopback, 0), true, kIfTypeLoopback, {"127.0.0.1", "::1"}, {}, {}, {}, {}},
  };
}

std::string InterfacesKey(const std::string& guid, bool v6) {
  return fmt::format("SYSTEM\\CurrentControlSet\\Services\\{}\\Parameters\\Interfaces\\{}", v6 ? "Tcpip6" : "Tcpip",
                     guid);
}

std::vector<std::string> ReadStatic(const std::string& guid, bool v6) {
  auto key = OpenKey(RegRoot::kLocalMachine, InterfacesKey(guid, v6), key_access::kQueryValue);
  if (!key) return {};
  auto text = key->GetString("NameServer");
  if (!text) return {};
  std::vector<std::string> out;
  for (const std::string& f : Split(ReplaceAll(*text, " ", ","), ",")) {
    if (!f.empty()) out.push_back(f);
  }
  return out;
}

Json ToJson(const AdapterSetup& a) {
  return Json{{"guid", a.guid},       {"name", a.name},       {"description", a.description},
              {"index", a.index},     {"ipv6_index", a.ipv6_index}, {"luid", a.luid},
              {"up", a.up},           {"type", a.type},       {"unicast", a.unicast},
              {"dhcp_v4", a.dhcp_v4}, {"dhcp_v6", a.dhcp_v6}};
}

AdapterSetup AdapterFromJson(const Json& j) {
  AdapterSetup a;
  a.guid = j.value("guid", "");
  a.name = j.value("name", "");
  a.description = j.value("description", "");
  a.index = j.value("index", 0u);
  a.ipv6_index = j.value("ipv6_index", 0u);
  a.luid = j.value("luid", uint64_t{0});
  a.up = j.value("up", false);
  a.type = j.value("type", 0u);
  a.unicast = j.value("unicast", std::vector<std::string>{});
  a.dhcp_v4 = j.value("dhcp_v4", std::vector<std::string>{});
  a.dhcp_v6 = j.value("dhcp_v6", std::vector<std::string>{});
  return a;
}

// The stored records; the defaults until the first change.
Json& RecordsOf(Json& state) {
  if (!state.contains("adapters") || !state["adapters"].is_array()) {
    state["adapters"] = Json::array();
    for (const AdapterSetup& a : DefaultAdapters()) state["adapters"].push_back(ToJson(a));
  }
  return state["adapters"];
}

bool IsV6(const std::string& ip) { return ip.find(':') != std::string::npos; }

// The table entry of an adapter, or nothing when the family leaves it out.
std::optional<AdapterAddresses> Entry(const AdapterSetup& a, uint16_t family, uint32_t flags) {
  AdapterAddresses e{a.guid, a.name, a.description, a.index, a.ipv6_index, a.luid,
                     a.up ? OperStatus::kUp : OperStatus::kDown, a.type, {}, {}};
  auto wanted = [&](const std::string& ip) {
    return family == kAfUnspec || (family == kAfInet6) == IsV6(ip);
  };
  bool any = false;
  for (const std::string& ip : a.unicast) {
    if (!wanted(ip)) continue;
    any = true;
    if (!(flags & adapter_flags::kSkipUnicast)) e.unicast.push_back(SocketAddressOf(ip));
  }
  if (!any && family != kAfUnspec) return std::nullopt;
  if (!(flags & adapter_flags::kSkipDnsServer)) {
    for (const auto* list : {&a.static_v4, &a.static_v6}) {
      bool v6 = list == &a.static_v6;
      const auto& use = list->empty() ? (v6 ? a.dhcp_v6 : a.dhcp_v4) : *list;
      for (const std::string& ip : use) {
        if (wanted(ip)) e.dns_servers.push_back(SocketAddressOf(ip));
      }
    }
  }
  return e;
}

// The room the table takes in Windows' layout: the fixed record, its texts
// as UTF-16 and one record per address.
uint32_t TableSize(const std::vector<AdapterAddresses>& table) {
  size_t n = 0;
  for (const AdapterAddresses& e : table) {
    n += 448 + e.adapter_name.size() + 1 + 2 * (e.friendly_name.size() + e.description.size() + 3);
    n += e.unicast.size() * (64 + 28) + e.dns_servers.size() * (16 + 28);
  }
  return static_cast<uint32_t>(n);
}

}  // namespace

Result<std::vector<AdapterSetup>> LoadAdapters() {
  auto state = AdapterStore().Load();
  if (!state) return Fail(state.error());
  std::vector<AdapterSetup> out;
  for (const Json& j : RecordsOf(*state)) {
    AdapterSetup a = AdapterFromJson(j);
    a.static_v4 = ReadStatic(a.guid, false);
    a.static_v6 = ReadStatic(a.guid, true);
    out.push_back(std::move(a));
  }
  return out;
}

Result<AdapterSetup> FindAdapter(std::string_view name, bool v6) {
  auto all = LoadAdapters();
  if (!all) return Fail(all.error());
  for (const AdapterSetup& a : *all) {
    if (std::to_string(v6 ? a.ipv6_index : a.index) == name || EqualFold(a.name, name)) return a;
  }
  return Fail(WinErr(kErrorFileNotFound));
}

Status SetStaticServers(const std::string& guid, bool v6, const std::vector<std::string>& servers) {
  auto key = CreateKey(RegRoot::kLocalMachine, InterfacesKey(guid, v6), key_access::kRead | key_access::kWrite);
  if (!key) return Fail(key.error());
  return key->SetValue("NameServer", RegValue::Sz(JoinStrings(servers, ",")));
}

}  // namespace sim

uint16_t SocketAddress::Family() const {
  if (raw.size() < 2) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(raw[0]) | static_cast<uint8_t>(raw[1]) << 8);
}

SocketAddress SocketAddressOf(std::string_view ip) {
  std::string text(ip);
  unsigned char addr[16];
  if (inet_pton(AF_INET, text.c_str(), addr) == 1) {
    std::string raw(16, '\0');
    raw[0] = static_cast<char>(kAfInet);
    std::memcpy(raw.data() + 4, addr, 4);
    return {raw};
  }
  if (inet_pton(AF_INET6, text.c_str(), addr) == 1) {
    std::string raw(28, '\0');
    raw[0] = static_cast<char>(kAfInet6);
    std::memcpy(raw.data() + 8, addr, 16);
    return {raw};
  }
  return {};
}

std::string SocketAddressText(const SocketAddress& sa) {
  char buf[INET6_ADDRSTRLEN];
  if (sa.Family() == kAfInet && sa.raw.size() >= 16) {
    return inet_ntop(AF_INET, sa.raw.data() + 4, buf, sizeof buf) ? buf : "";
  }
  if (sa.Family() == kAfInet6 && sa.raw.size() >= 28) {
    return inet_ntop(AF_INET6, sa.raw.data() + 8, buf, sizeof buf) ? buf : "";
  }
  return "";
}

Result<std::vector<AdapterAddresses>> GetAdaptersAddresses(uint16_t family, uint32_t flags, uint32_t buffer_size,
                                                           uint32_t* needed) {
  if (family != kAfUnspec && family != kAfInet && family != kAfInet6) return Fail(WinErr(kErrorInvalidParameter));
  if (uint32_t code = script::TakeFailure("GetAdaptersAddresses", "")) {
    // A table that grew between two calls asks for more than it was offered.
    if (code == kErrorBufferOverflow && needed) *needed = buffer_size + 4096;
    return Fail(WinErr(code));
  }
  auto all = sim::LoadAdapters();
  if (!all) return Fail(all.error());
  std::vector<AdapterAddresses> table;
  for (const script::AdapterSetup& a : *all) {
    if (auto e = sim::Entry(a, family, flags)) table.push_back(std::move(*e));
  }
  uint32_t size = sim::TableSize(table);
  if (needed) *needed = size;
  if (buffer_size < size) return Fail(WinErr(kErrorBufferOverflow));
  return table;
}

Status FlushResolverCache() { return sim::CountRequest("DnsFlushResolverCache"); }

uint16_t DnsClientPort() {
  auto state = sim::AdapterStore().Load();
  if (!state) return 53;
  return state->value("dns_client_port", uint16_t{53});
}

namespace script {

Result<std::vector<AdapterSetup>> Adapters() { return sim::LoadAdapters(); }

Status SetDnsClientPort(uint16_t port) {
  return sim::AdapterStore().Update([&](Json& state) -> Status {
    state["dns_client_port"] = port;
    return Ok();
  });
}

Status PutAdapter(const AdapterSetup& adapter) {
  auto st = sim::AdapterStore().Update([&](Json& state) -> Status {
    Json& records = sim::RecordsOf(state);
    for (Json& r : records) {
      if (EqualFold(r.value("guid", ""), adapter.guid)) {
        r = sim::ToJson(adapter);
        return Ok();
      }
    }
    records.push_back(sim::ToJson(adapter));
    return Ok();
  });
  if (!st) return st;
  if (auto s4 = sim::SetStaticServers(adapter.guid, false, adapter.static_v4); !s4) return s4;
  return sim::SetStaticServers(adapter.guid, true, adapter.static_v6);
}

Status RemoveAdapter(const std::string& guid) {
  return sim::AdapterStore().Update([&](Json& state) -> Status {
    Json& records = sim::RecordsOf(state);
    for (auto it = records.begin(); it != records.end(); ++it) {
      if (EqualFold((*it).value("guid", ""), guid)) {
        records.erase(it);
        return Ok();
      }
    }
    return Fail(WinErr(kErrorFileNotFound));
  });
}

}  // namespace script
}  // namespace brisel::platform
