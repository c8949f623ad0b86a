// The simulated netsh's "interface ipv4|ipv6" context: "set dnsservers"
// (source=static with an address, or source=dhcp) and "add dnsservers"
// (address= with an optional index=), acting on the machine's adapters and
// their NameServer values. As Windows' netsh: nothing is printed on
// success; failures print the system's message and exit with 1.
#include <arpa/inet.h>

#include <algorithm>
#include <optional>

#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/platform/sim_network.h"
#include "internal/platform/sim_programs.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::platform::sim {
namespace {

using InterfaceParams = std::vector<std::pair<std::string, std::string>>;

const std::string* ParamOf(const InterfaceParams& p, std::string_view key) {
  for (const auto& [k, v] : p) {
    if (k == key) return &v;
  }
  return nullptr;
}

int Failed(std::string* out, const std::string& message) {
  *out += message + "\r\n\r\n";
  return 1;
}

bool ValidAddress(const std::string& ip, bool v6) {
  unsigned char buf[16];
  return inet_pton(v6 ? AF_INET6 : AF_INET, ip.c_str(), buf) == 1;
}

int InvalidAddress(std::string* out, const std::string& ip, bool v6) {
  return Failed(out, fmt::format("Invalid address parameter ({}). It should be a valid {} address.", ip,
                                 v6 ? "IPv6" : "IPv4"));
}

// Writes a family's static list, in netsh's words when that fails.
int Store(const std::string& guid, bool v6, const std::vector<std::string>& servers, std::string* out) {
  auto st = SetStaticServers(guid, v6, servers);
  if (!st) {
    if (IsWinError(st.error(), kErrorAccessDenied)) {
      return Failed(out, "The requested operation requires elevation (Run as administrator).");
    }
    return Failed(out, st.error().Message());
  }
  return 0;
}

// The adapter a command names, after the checks every command makes: the
// parameter it needs besides name=, elevation, and that the adapter exists.
// Returns nothing after printing the failure into *out.
std::optional<script::AdapterSetup> TargetAdapter(bool v6, const InterfaceParams& p, std::string_view needed, std::string* out) {
  const std::string* name = ParamOf(p, "name");
  if (!name || !ParamOf(p, needed)) {
    Failed(out, "One or more essential parameters were not entered.\r\nVerify the required parameters, and reenter them.");
    return std::nullopt;
  }
  if (!IsElevated()) {
    Failed(out, "The requested operation requires elevation (Run as administrator).");
    return std::nullopt;
  }
  auto a = FindAdapter(*name, v6);
  if (!a) {
    Failed(out, "The filename, directory name, or volume label syntax is incorrect.");
    return std::nullopt;
  }
  return *a;
}

int SetServers(bool v6, const InterfaceParams& p, std::string* out) {
  auto a = TargetAdapter(v6, p, "source", out);
  if (!a) return 1;
  const std::string* source = ParamOf(p, "source");
  if (EqualFold(*source, "dhcp")) return Store(a->guid, v6, {}, out);
  if (!EqualFold(*source, "static")) return Failed(out, "The parameter is incorrect.");
  const std::string* address = ParamOf(p, "address");
  if (!address) return Failed(out, "One or more essential parameters were not entered.\r\nVerify the required parameters, and reenter them.");
  if (EqualFold(*address, "none")) return Store(a->guid, v6, {}, out);
  if (!ValidAddress(*address, v6)) return InvalidAddress(out, *address, v6);
  return Store(a->guid, v6, {*address}, out);
}

int AddServer(bool v6, const InterfaceParams& p, std::string* out) {
  auto a = TargetAdapter(v6, p, "address", out);
  if (!a) return 1;
  const std::string* address = ParamOf(p, "address");
  if (!ValidAddress(*address, v6)) return InvalidAddress(out, *address, v6);
  std::vector<std::string> list = v6 ? a->static_v6 : a->static_v4;
  if (std::find(list.begin(), list.end(), *address) != list.end()) return Failed(out, "The object already exists.");
  size_t at = list.size();
  if (const std::string* index = ParamOf(p, "index")) {
    const auto n = ParseInt<size_t>(*index, 1);
    if (!n) return Failed(out, "The parameter is incorrect.");
    at = std::min(list.size(), *n - 1);
  }
  list.insert(list.begin() + static_cast<long>(at), *address);
  return Store(a->guid, v6, list, out);
}

}  // namespace

int NetshInterface(const std::vector<std::string>& args, std::string* out) {
  auto word = [&](size_t i, std::string_view w) { return i < args.size() && EqualFold(args[i], w); };
  bool v6 = word(1, "ipv6");
  if (!word(0, "interface") || !(v6 || word(1, "ipv4")) || !word(3, "dnsservers")) return -1;
  InterfaceParams p;
  for (size_t i = 4; i < args.size(); i++) {
    size_t eq = args[i].find('=');
    if (eq == std::string::npos) return -1;
    p.emplace_back(ToLower(args[i].substr(0, eq)), args[i].substr(eq + 1));
  }
  if (word(2, "set")) return SetServers(v6, p, out);
  if (word(2, "add")) return AddServer(v6, p, out);
  return -1;
}

}  // namespace brisel::platform::sim
