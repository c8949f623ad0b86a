#include "cmd/brisel-svc/parts/system_dns.h"

namespace brisel::svc {

bool pointedAtLoopback(const std::vector<netcfg::Adapter>& adapters) {
  for (const netcfg::Adapter& a : adapters) {
    if (!a.Up || a.Loopback) continue;
    for (const auto* list : {&a.EffectiveV4, &a.EffectiveV6}) {
      for (const std::string& s : *list) {
        if (netcfg::isLoopback(s)) return true;
      }
    }
  }
  return false;
}

bool dnsPointsHere() {
  auto adapters = netcfg::List();
  return adapters && pointedAtLoopback(*adapters);
}

}  // namespace brisel::svc
