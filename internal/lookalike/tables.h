// The built-in tables of the look-alike matcher: the brands that phishing
// imitates, the shared platforms where anyone can publish under a vendor's
// domain, and the delivery networks that put a customer's name in front of
// their own.
// Thread safety: read-only data, built once.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "internal/lookalike/lookalike.h"

namespace brisel::lookalike {

// The 37 built-in brands, in the order the matcher tries them.
const std::vector<Brand>& BuiltinBrands();
// Exact host names of vendors' form, page-builder and attachment hosts.
std::span<const std::string_view> SharedHosts();
// Domains under which vendors serve user content and cloud storage.
std::span<const std::string_view> SharedSuffixes();
// Content-delivery, traffic-manager and analytics domains.
std::span<const std::string_view> DeliveryNetworks();

}  // namespace brisel::lookalike
