#include "internal/netcfg/adapters.h"

#include <arpa/inet.h>

#include "internal/base/text.h"
#include "internal/netsh/netsh.h"
#include "internal/platform/adapters.h"
#include "internal/platform/registry.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::netcfg {
namespace {

constexpr char kTcpipKey[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";
constexpr char kTcpip6Key[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip6\\Parameters\\Interfaces";
constexpr Duration kNetshLimit = Second * 20;

// The raw table, asking again with the size the system names, 5 calls at most.
Result<std::vector<platform::AdapterAddresses>> adapterAddresses() {
  uint32_t size = 15000;
  for (int call = 0; call < 5; call++) {
    uint32_t needed = 0;
    auto t = platform::GetAdaptersAddresses(
        platform::kAfUnspec, platform::adapter_flags::kSkipAnycast | platform::adapter_flags::kSkipMulticast, size,
        &needed);
    if (t) return t;
    if (!platform::IsWinError(t.error(), platform::kErrorBufferOverflow)) {
      return Fail(Wrapf(t.error(), "enumerating adapters"));
    }
    size = needed;
  }
  return Fail(Errorf("enumerating adapters: buffer kept growing"));
}

// The NameServer value under the family's key: not present when the key or
// the value is missing, nullopt when it cannot be read as text.
std::optional<NameServerText> nameServerText(const char* keyPath, const std::string& guid) {
  if (guid.empty()) return NameServerText{};
  auto key = platform::OpenKey(platform::RegRoot::kLocalMachine, std::string(keyPath) + "\\" + guid,
                               platform::key_access::kQueryValue);
  if (!key) {
    if (platform::IsWinError(key.error(), platform::kErrorFileNotFound)) return NameServerText{};
    return std::nullopt;
  }
  auto v = key->QueryValue("NameServer");
  if (!v) {
    if (platform::IsWinError(v.error(), platform::kErrorFileNotFound)) return NameServerText{};
    return std::nullopt;
  }
  if (v->type != platform::RegType::kSz && v->type != platform::RegType::kExpandSz) return std::nullopt;
  return NameServerText{true, v->text};
}

std::vector<std::string> serversOf(const std::optional<NameServerText>& t) {
  if (!t || !t->Present) return {};
  return parseAddrList(t->Text);
}

Adapter fromEntry(const platform::AdapterAddresses& e) {
  Adapter a;
  a.GUID = e.adapter_name;
  a.Name = e.friendly_name;
  a.Description = e.description;
  a.Index = e.if_index;
  a.Luid = e.luid;
  a.Up = e.oper_status == platform::OperStatus::kUp;
  a.Loopback = e.if_type == platform::kIfTypeLoopback;
  a.HasUnicast = !e.unicast.empty();
  for (const platform::SocketAddress& sa : e.dns_servers) {
    uint16_t fam = sa.Family();
    if (!((fam == platform::kAfInet && sa.raw.size() >= 16) || (fam == platform::kAfInet6 && sa.raw.size() >= 28))) {
      continue;
    }
    auto addr = parseAddr(platform::SocketAddressText(sa));
    if (!addr || !usableDNSAddr(*addr)) continue;
    (addr->find(':') == std::string::npos ? a.EffectiveV4 : a.EffectiveV6).push_back(*addr);
  }
  a.FoundV4 = nameServerText(kTcpipKey, a.GUID);
  a.FoundV6 = nameServerText(kTcpip6Key, a.GUID);
  a.StaticV4 = serversOf(a.FoundV4);
  a.StaticV6 = serversOf(a.FoundV6);
  return a;
}

}  // namespace

const std::array<Family, 2>& Families() {
  static const std::array<Family, 2> families = {Family{"ipv4", "127.0.0.1", false}, Family{"ipv6", "::1", true}};
  return families;
}

std::string Adapter::String() const { return fmt::format("{} (index {})", Name, Index); }

Result<std::vector<Adapter>> List() {
  auto table = adapterAddresses();
  if (!table) return Fail(table.error());
  std::vector<Adapter> out;
  for (const auto& e : *table) out.push_back(fromEntry(e));
  return out;
}

std::vector<Adapter> Eligible(const std::vector<Adapter>& all) {
  std::vector<Adapter> out;
  for (const Adapter& a : all) {
    if (a.Eligible()) out.push_back(a);
  }
  return out;
}

Status netsh(const Context& ctx, const std::vector<std::string>& args) {
  Context limited = Context::WithTimeout(ctx, kNetshLimit);
  std::string output;
  Status st = netsh::Output(limited, args, &output);
  limited.Cancel();
  if (st) return st;
  const std::string out(TrimSpace(output));
  if (out.empty()) return Fail(Wrapf(st.error(), "netsh {}", JoinStrings(args, " ")));
  // The output goes after the cause, so the cause is kept as the detail.
  return Fail(Errorf("netsh {}: {}: {}", JoinStrings(args, " "), st.error().Message(), out).WithDetail(st.error()));
}

namespace {

// A server is set on one adapter, so it is reached over that adapter's own
// link: netsh takes the address without its zone ("fe80::1%12"), which it
// refuses as an address.
std::string withoutZone(const std::string& addr) { return addr.substr(0, addr.find('%')); }

}  // namespace

Status SetServers(const Context& ctx, const Family& f, const Adapter& a, const std::vector<std::string>& addrs) {
  if (addrs.empty()) return Fail(Errorf("setting {} DNS on {}: no addresses given", f.String(), a.String()));
  const std::string name = "name=" + std::to_string(a.Index);
  const std::string fam(f.netsh);
  if (Status st = netsh(ctx, {"interface", fam, "set", "dnsservers", name, "source=static",
                              "address=" + withoutZone(addrs[0]), "validate=no"});
      !st) {
    return Fail(Wrapf(st.error(), "setting primary {} DNS on {}", fam, a.String()));
  }
  for (size_t i = 1; i < addrs.size(); i++) {
    if (Status st = netsh(ctx, {"interface", fam, "add", "dnsservers", name, "address=" + withoutZone(addrs[i]),
                                "index=" + std::to_string(i + 1), "validate=no"});
        !st) {
      return Fail(Wrapf(st.error(), "adding {} DNS {} on {}", fam, addrs[i], a.String()));
    }
  }
  return Ok();
}

Status ResetToDHCP(const Context& ctx, const Family& f, const Adapter& a) {
  const std::string fam(f.netsh);
  if (Status st = netsh(ctx, {"interface", fam, "set", "dnsservers", "name=" + std::to_string(a.Index), "source=dhcp"});
      !st) {
    return Fail(Wrapf(st.error(), "resetting {} DNS on {} to DHCP", fam, a.String()));
  }
  return Ok();
}

Status PutNameServer(const Family& f, const std::string& guid, const NameServerText& t) {
  auto fail = [&](const Error& e) { return Fail(Wrapf(e, "writing the {} DNS servers kept for {}", f.String(), guid)); };
  // A key that is gone belongs to an adapter the machine forgot: nothing
  // is kept for it, so nothing is written.
  auto key = platform::OpenKey(platform::RegRoot::kLocalMachine,
                               std::string(f.V6 ? kTcpip6Key : kTcpipKey) + "\\" + guid,
                               platform::key_access::kQueryValue | platform::key_access::kSetValue);
  if (!key && platform::IsWinError(key.error(), platform::kErrorFileNotFound)) return Ok();
  if (!key) return fail(key.error());
  if (t.Present) {
    if (Status st = key->SetValue("NameServer", platform::RegValue::Sz(t.Text)); !st) return fail(st.error());
    return Ok();
  }
  if (Status st = key->DeleteValue("NameServer"); !st && !platform::IsWinError(st.error(), platform::kErrorFileNotFound)) {
    return fail(st.error());
  }
  return Ok();
}

bool IsElevated() { return platform::IsElevated(); }

Status FlushResolverCache() { return platform::FlushResolverCache(); }

std::optional<std::string> parseAddr(std::string_view text) {
  std::string t(TrimSpace(text));
  std::string zone;
  if (size_t pct = t.find('%'); pct != std::string::npos) {
    zone = t.substr(pct);
    t.resize(pct);
  }
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN];
  if (zone.empty() && inet_pton(AF_INET, t.c_str(), buf) == 1) return std::string(inet_ntop(AF_INET, buf, out, sizeof out));
  if (inet_pton(AF_INET6, t.c_str(), buf) != 1) return std::nullopt;
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(mapped, mapped + 12, buf)) return std::string(inet_ntop(AF_INET, buf + 12, out, sizeof out));
  return std::string(inet_ntop(AF_INET6, buf, out, sizeof out)) + zone;
}

std::vector<std::string> parseAddrList(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == ';' || c == ' ' || c == '\t') c = ',';
  }
  std::vector<std::string> out;
  for (const std::string& field : Split(s, ",")) {
    if (auto a = parseAddr(field)) out.push_back(*a);
  }
  return out;
}

bool usableDNSAddr(std::string_view addr) {
  auto a = parseAddr(addr);
  if (!a || *a == "0.0.0.0" || *a == "::") return false;
  unsigned char buf[16];
  std::string bare = a->substr(0, a->find('%'));
  if (inet_pton(AF_INET6, bare.c_str(), buf) == 1 && buf[0] == 0xfe && (buf[1] & 0xc0) == 0xc0) return false;
  return true;
}

bool isLoopback(std::string_view addr) {
  auto a = parseAddr(addr);
  if (!a) return false;
  if (*a == "::1") return true;
  return a->find(':') == std::string::npos && HasPrefix(*a, "127.");
}

}  // namespace brisel::netcfg
