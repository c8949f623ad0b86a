// The host of an upstream and how to reach it, shared by the plain, DoT and
// DoH upstreams: an IP literal is used as it is; a name is resolved through
// the bootstrap resolver each time it is asked (the bootstrap caches).
// Thread safety: const methods are safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/dnsproxy/upstream.h"

namespace brisel::dnsproxy {

class Endpoint {
 public:
  Endpoint(std::string host, uint16_t port, std::shared_ptr<HostResolver> bootstrap)
      : host_(std::move(host)), port_(port), bootstrap_(std::move(bootstrap)) {}
  const std::string& Host() const { return host_; }
  uint16_t Port() const { return port_; }
  // The IP addresses to try, in order. Errors: "no bootstrap resolver to
  // look up {:?}", "looking up {:?}: <cause>".
  [[nodiscard]] Result<std::vector<std::string>> IPs() const;

 private:
  std::string host_;
  uint16_t port_;
  std::shared_ptr<HostResolver> bootstrap_;
};

}  // namespace brisel::dnsproxy
