// Protected domains: services that shops, sign-in pages and Windows itself
// need, which blocklists sometimes catch. No list may block them; only the
// owner's own block rules can.
#include <array>

#include <fmt/format.h>

#include "internal/filter/adblock.h"

namespace brisel::filter {
namespace {

struct Protected {
  std::string_view domain;
  std::string_view reason;
};

constexpr std::array<Protected, 42> kProtected = {{
    // Fraud-prevention and device-fingerprint services called at checkout.
    {"online-metrix.net", "fraud check"},
    {"kount.net", "fraud check"},
    {"kaxsdc.com", "fraud check"},
    {"forter.com", "fraud check"},
    {"riskified.com", "fraud check"},
    {"signifyd.com", "fraud check"},
    {"sift.com", "fraud check"},
    {"iesnare.com", "fraud check"},
    {"accertify.net", "fraud check"},
    // Captcha and bot-challenge services.
    {"recaptcha.net", "bot check"},
    {"hcaptcha.com", "bot check"},
    {"challenges.cloudflare.com", "bot check"},
    {"arkoselabs.com", "bot check"},
    {"funcaptcha.com", "bot check"},
    {"geetest.com", "bot check"},
    {"captcha-delivery.com", "bot check"},
    {"px-cloud.net", "bot check"},
    {"friendlycaptcha.com", "bot check"},
    {"login.microsoftonline.com", "Microsoft sign-in"},
    {"login.live.com", "Microsoft sign-in"},
    {"login.microsoft.com", "Microsoft sign-in"},
    {"account.live.com", "Microsoft sign-in"},
    {"aadcdn.msauth.net", "Microsoft sign-in"},
    {"aadcdn.msftauth.net", "Microsoft sign-in"},
    {"logincdn.msauth.net", "Microsoft sign-in"},
    {"storeedgefd.dsx.mp.microsoft.com", "Microsoft Store"},
    {"displaycatalog.mp.microsoft.com", "Microsoft Store"},
    {"purchase.mp.microsoft.com", "Microsoft Store"},
    {"licensing.mp.microsoft.com", "Microsoft Store"},
    {"storecatalogrevocation.storequality.microsoft.com", "Microsoft Store"},
    {"windowsupdate.com", "Windows Update"},
    {"update.microsoft.com", "Windows Update"},
    {"delivery.mp.microsoft.com", "Windows Update"},
    {"cardinalcommerce.com", "card 3-D Secure check"},
    {"arcot.com", "card 3-D Secure check"},
    {"msftconnecttest.com", "Windows' internet check"},
    {"msftncsi.com", "Windows' internet check"},
    {"m.stripe.network", "payment fraud check"},
    {"sls.microsoft.com", "Windows activation"},
    {"definitionupdates.microsoft.com", "Microsoft Defender updates"},
    {"time.windows.com", "Windows time"},
    {"play.google.com", "Play Console's Send for review"},
}};

const TextMap<std::string_view>& Table() {
  static const TextMap<std::string_view> table = [] {
    TextMap<std::string_view> m;
    for (const Protected& p : kProtected) m.emplace(std::string(p.domain), p.reason);
    return m;
  }();
  return table;
}

// The table entry covering name (itself first, then each parent), or null.
const std::pair<const std::string, std::string_view>* Covering(const HostName& name) {
  const auto& table = Table();
  for (const Hashed& s : name.suffixes()) {
    if (s.text.empty()) break;
    if (auto it = table.find(s); it != table.end()) return &*it;
  }
  return nullptr;
}

}  // namespace

bool isProtected(std::string_view name) { return Covering(HostName(name)) != nullptr; }

std::optional<std::string> protectedRule(std::string_view name) {
  return protectedRule(HostName(name));
}

std::optional<std::string> protectedRule(const HostName& name) {
  const auto* hit = Covering(name);
  if (hit == nullptr) return std::nullopt;
  return fmt::format("@@||{}^ (kept reachable: {})", hit->first, hit->second);
}

}  // namespace brisel::filter
