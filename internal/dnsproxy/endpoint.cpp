#include "internal/dnsproxy/endpoint.h"

#include "internal/base/text.h"
#include "internal/dnsproxy/netutil.h"

namespace brisel::dnsproxy {

Result<std::vector<std::string>> Endpoint::IPs() const {
  if (IsIP(host_)) return std::vector<std::string>{host_};
  if (!bootstrap_) return Fail(Errorf("no bootstrap resolver to look up {}", Quote(host_)));
  auto ips = bootstrap_->LookupHost(host_);
  if (!ips) return Fail(Wrapf(ips.error(), "looking up {}", Quote(host_)));
  return ips;
}

}  // namespace brisel::dnsproxy
