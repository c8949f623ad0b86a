#include "internal/webproxy/routed.h"

#include <cstdint>

#include "internal/webproxy/route.h"

namespace brisel::webproxy {
namespace {

constexpr uint32_t kManualProxyFlag = 2;

bool manualProxy(const std::string& blob) {
  if (blob.size() < 12) return false;
  uint32_t flags = 0;
  for (int i = 0; i < 4; i++) flags |= static_cast<uint32_t>(static_cast<unsigned char>(blob[8 + i])) << (8 * i);
  return (flags & kManualProxyFlag) != 0;
}

}  // namespace

Result<std::string> RoutedTo() {
  auto snap = SnapshotRoute();
  if (!snap) return Fail(snap.error());
  std::string server;
  bool first = true;
  for (const AccountRoute& a : snap->Accounts) {
    if (!manualProxy(a.Connection)) return std::string();
    if (!first && a.Server != server) return std::string();
    server = a.Server;
    first = false;
  }
  return server;
}

}  // namespace brisel::webproxy
