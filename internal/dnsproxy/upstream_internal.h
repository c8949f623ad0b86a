// Constructors of the concrete upstreams, used by AddressToUpstream.
// Thread safety: the upstreams they make are safe for concurrent use.
#pragma once

#include "internal/dnsproxy/upstream.h"

namespace brisel::dnsproxy {

// The host of an upstream and how to reach it: an IP literal is used as it
// is; a name is resolved through the bootstrap resolver on first use.
class Endpoint {
 public:
  Endpoint(std::string host, uint16_t port, std::shared_ptr<HostResolver> bootstrap)
      : host_(std::move(host)), port_(port), bootstrap_(std::move(bootstrap)) {}
  const std::string& Host() const { return host_; }
  uint16_t Port() const { return port_; }
  // The IP addresses to try, in order. Error when a name cannot be resolved.
  [[nodiscard]] Result<std::vector<std::string>> IPs() const;

 private:
  std::string host_;
  uint16_t port_;
  std::shared_ptr<HostResolver> bootstrap_;
};

UpstreamPtr NewPlainUpstream(std::string addr, Endpoint ep, bool tcp_only, Duration timeout);
[[nodiscard]] Result<UpstreamPtr> NewDoTUpstream(std::string addr, Endpoint ep,
                                                const UpstreamOptions& opts);
[[nodiscard]] Result<UpstreamPtr> NewDoHUpstream(std::string addr, std::string url, Endpoint ep,
                                                const UpstreamOptions& opts);

}  // namespace brisel::dnsproxy
