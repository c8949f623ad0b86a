#include "internal/netcfg/loopback.h"

#include <algorithm>

#include "internal/netcfg/adapters.h"

namespace brisel::netcfg {
namespace {

bool anyLoopback(const std::vector<std::string>& servers) {
  return std::any_of(servers.begin(), servers.end(), [](const std::string& s) { return isLoopback(s); });
}

// Whether every adapter with servers of this family lists loopback; `some`
// says whether any had servers at all.
bool everyListsLoopback(const std::vector<Adapter>& up, bool v6, bool* some) {
  bool every = true;
  for (const Adapter& a : up) {
    const auto& servers = v6 ? a.EffectiveV6 : a.EffectiveV4;
    if (servers.empty()) continue;
    *some = true;
    every = every && anyLoopback(servers);
  }
  return every;
}

Result<std::vector<Adapter>> upAdapters() {
  auto all = List();
  if (!all) return Fail(all.error());
  std::vector<Adapter> up;
  for (Adapter& a : *all) {
    if (a.Up && !a.Loopback) up.push_back(std::move(a));
  }
  return up;
}

}  // namespace

Result<bool> PointedAtLoopback() {
  auto up = upAdapters();
  if (!up) return Fail(up.error());
  return std::any_of(up->begin(), up->end(),
                     [](const Adapter& a) { return anyLoopback(a.EffectiveV4) || anyLoopback(a.EffectiveV6); });
}

Result<Coverage> LoopbackCoverage() {
  auto up = upAdapters();
  if (!up) return Fail(up.error());
  bool some4 = false, some6 = false;
  const bool every4 = everyListsLoopback(*up, false, &some4);
  const bool every6 = everyListsLoopback(*up, true, &some6);
  return Coverage{some4 && every4, !some6 || every6};
}

}  // namespace brisel::netcfg
