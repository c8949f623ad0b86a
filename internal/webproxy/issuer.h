// Per-site certificates: the certificate the web filter shows a browser for
// a site it opens, signed by the filter's authority. One P-256 key serves
// every site for the life of an Issuer, so a new site costs one RSA
// signature, not a key generation. Certificates live 24 hours (from an hour
// before issue) and are reused from a cache for 23 hours; the cache is
// emptied whole when it reaches kMaxCachedSites. Concurrent requests for one
// host that is not cached wait for a single signing.
// Thread safety: get may be called from any number of handshakes at once; a
// lock guards only the cache look-up and store, signing runs outside it.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/webproxy/ca.h"

namespace brisel::webproxy {

inline constexpr size_t kMaxCachedSites = 8192;

// A ready site certificate: the chain (site, then authority: exactly two),
// the issuer's private key and the parsed site certificate. Immutable.
struct SiteCert {
  std::shared_ptr<X509> Leaf;
  std::shared_ptr<X509> Authority;
  std::shared_ptr<EVP_PKEY> Key;
};

// Puts a site certificate into a handshake in progress (from a server-name
// callback): the certificate, its key and the authority as the one chain
// certificate. Error: "presenting the site certificate: <cause>".
[[nodiscard]] Status Present(SSL* ssl, const SiteCert& cert);

class Issuer {
 public:
  using Clock = std::function<Time()>;
  using CertPtr = std::shared_ptr<const SiteCert>;

  // The certificate to present for a host as asked (server name, else the
  // CONNECT host): lower-cased, one trailing dot dropped; a cached one while
  // it is younger than 23 hours. A host that is an IPv4 or IPv6 address
  // (brackets trimmed) gets an IP address entry instead of a DNS name.
  // Errors: "no host name to issue a certificate for", those of issue.
  [[nodiscard]] Result<CertPtr> get(std::string_view host);

  // Signs one site certificate valid from now - 1 h to now + 24 h. Errors:
  // "generating a serial number: <cause>", "signing a certificate for
  // <host>: <cause>".
  [[nodiscard]] Result<CertPtr> issue(const std::string& host, Time now) const;

  // How many certificates this issuer has signed (for tests and figures).
  uint64_t issued() const { return issued_.load(std::memory_order_relaxed); }
  // How many hosts the cache holds.
  size_t cached() const;

 private:
  friend Result<std::unique_ptr<Issuer>> newIssuer(const CA& ca, Clock clock);
  friend struct IssuerTestAccess;
  struct Entry {
    CertPtr cert;
    Time renew;
  };
  using Pending = std::shared_future<Result<CertPtr>>;

  Issuer(CA ca, std::shared_ptr<EVP_PKEY> key, Clock clock);
  void store(const std::string& host, CertPtr cert, Time now);

  const CA ca_;
  const std::shared_ptr<EVP_PKEY> key_;  // the one site key, P-256
  const Clock clock_;
  mutable std::atomic<uint64_t> issued_{0};
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> cache_;     // guarded by mu_
  std::unordered_map<std::string, Pending> pending_;  // guarded by mu_: signings under way
};

// An issuer for this authority with a new P-256 key and an empty cache; the
// clock defaults to Time::Now. Errors: "no authority to sign site
// certificates with", "generating the site certificate key: <cause>".
[[nodiscard]] Result<std::unique_ptr<Issuer>> newIssuer(const CA& ca, Issuer::Clock clock = {});

}  // namespace brisel::webproxy
