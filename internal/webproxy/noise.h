// Fingerprint noise: a seed per site (HMAC of the registrable domain under a
// key drawn once per proxy), the sites left alone, client hints coarsened,
// and the noise script put ahead of everything else in pages and at the
// start of worker scripts (after a leading use-strict directive).
// Thread safety: PageNoise draws its key once under a once-only guard; the
// rest works on its caller's data.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/webproxy/page.h"

namespace brisel::webproxy {

// The exceptions as configured: trimmed, lower case, without "www.".
std::vector<std::string> noiseExceptions(const std::vector<std::string>& entries);
bool offFor(std::string_view host, const std::vector<std::string>& except);
bool hintsFor(const std::vector<std::string>& except, const adfilter::Request& d);
void quietHints(HTTPRequest& req);

class PageNoise {
 public:
  // The seed for the request's page (a frame: its parent page's), when noise applies.
  std::optional<uint32_t> seedFor(const std::vector<std::string>& except, const adfilter::Request& d);
  uint32_t seedOf(std::string_view host);

 private:
  std::once_flag once_;
  unsigned char key_[32]{};
};

std::string noiseScript(uint32_t seed);
std::string noiseTag(uint32_t seed, std::string_view nonce);
// The worker script with text put after its use-strict prologue (or its
// byte-order mark, or at its start).
std::string prependScript(std::string_view script, std::string_view text);

}  // namespace brisel::webproxy
