#include "internal/providers/transports.h"

#include <algorithm>

namespace brisel::providers {

std::vector<std::string> Transports(const Provider& p) {
  std::vector<std::string> out;
  if (!p.DoH.empty()) out.emplace_back(kDoH);
  if (!p.DoT.empty()) out.emplace_back(kDoT);
  if (!p.Plain.empty()) out.emplace_back(kPlain);
  return out;
}

bool Supports(const Provider& p, std::string_view transport) {
  const std::vector<std::string> ts = Transports(p);
  return std::find(ts.begin(), ts.end(), transport) != ts.end();
}

std::optional<std::string> BestTransport(const Provider& p) {
  std::vector<std::string> ts = Transports(p);
  if (ts.empty()) return std::nullopt;
  return ts.front();
}

}  // namespace brisel::providers
