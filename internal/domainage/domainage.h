// Domain age checker: finds out when a site's registrable domain was
// registered through RDAP (the registry's JSON answer, located through
// IANA's bootstrap file for domain names, RFC 9224) and keeps the answers in
// memory and in a private file, so that each domain is asked about rarely:
// a known date for 180 days, a registry without a date for 30 days, a
// failure for an hour. A question never holds its caller past the caller's
// own context; the lookup runs on its own and fills the cache regardless.
// Only HTTPS registries are asked: a registry that offers none gives an
// unknown age rather than an answer an attacker on the path could forge.
// Thread safety: a Checker is safe for concurrent use; one lock guards its
// maps and is never held across a network request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/time.h"
#include "internal/domainage/http_client.h"

namespace brisel::domainage {

// IANA's RDAP bootstrap registry for domain names.
inline constexpr char kBootstrapURL[] = "https://data.iana.org/rdap/dns.json";

// The registrable domain of a host ("www.example.co.uk" -> "example.co.uk"),
// judged by the ICANN section of the public-suffix list: a host under a
// private suffix gives the domain under the ICANN suffix beneath it
// ("me.github.io" -> "github.io"). Lower-cases and drops one trailing dot.
// None for an empty name, an IP address (bracketed or not), a name under a
// top-level label the list does not know, or a name that is itself a public
// suffix.
std::optional<std::string> Domain(std::string_view host);

class Checker {
 public:
  // dir: folder of "site-ages.json" and "rdap-bootstrap.json"; empty keeps
  // nothing on disk. client: the HTTPS client (15 s time-out in use; null
  // makes a default one).
  // boot_url: the bootstrap file's address. now: the clock; null is the
  // system clock.
  Checker(std::string dir, std::shared_ptr<const HttpClient> client,
          std::string boot_url = kBootstrapURL, std::function<Time()> now = {});
  // Stops the lookups still running and waits for them to end.
  ~Checker();
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // When host's registrable domain was registered. None when the host has no
  // registrable domain, the registry publishes no date, a lookup failed in
  // the last hour, or ctx ends before the answer arrives (the lookup then
  // goes on and keeps its answer for the next question). Never fails.
  std::optional<Time> Registered(const Context& ctx, std::string_view host);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace brisel::domainage
