// Request-side steps at the start of forwarding: navigations carrying click
// and campaign identifiers are sent to the same address without them (once
// per 5 seconds, so a site that insists gets its way), and YouTube's two
// questions to the ad service about whether ads load are answered here as
// an unblocked browser would see them.
// Thread safety: ParamCleaner locks its own map; the rest is pure.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/base/time.h"
#include "internal/webproxy/page.h"

namespace brisel::webproxy {

bool isTrackingParam(std::string_view key);
// The raw query without tracking parameters; whether any was removed.
std::pair<std::string, bool> cleanQuery(std::string_view query);

class ParamCleaner {
 public:
  static constexpr size_t kPruneAt = 256;
  // The clean location of a navigation, when it should be redirected there.
  std::optional<std::string> redirect(const HTTPRequest& req, Time now);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, Time> recent_;  // guarded by mu_
};

// The redirect answer to the clean location.
std::string cleanRedirect(std::string_view location, bool close);

// The bait hosts of the ad service.
bool baitHost(std::string_view host);
// The whole answer to a bait question from a YouTube page; empty when the
// request is not one.
std::string answerBait(const HTTPRequest& req, const adfilter::Request& d, bool close);

// Whether a host is YouTube's main domain or its privacy-mode embedding
// domain, or a name under either.
bool youTubeSite(std::string_view host);

}  // namespace brisel::webproxy
