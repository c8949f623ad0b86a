// The provider table. Each operator's DoH and DoT addresses are its
// published ones; the terms findings record why a row may or may not be
// offered in this product.
#include "internal/providers/providers.h"

namespace brisel::providers {
namespace {

constexpr const char* kCloudflareTerms = "https://www.cloudflare.com/website-terms/";
constexpr const char* kQuad9Terms = "https://quad9.net/support/faq/";
constexpr const char* kAdGuardTerms = "https://adguard-dns.io/en/eula.html";
constexpr const char* kOpenDNSTerms = "https://www.opendns.com/terms-of-service/";
constexpr const char* kCleanBrowsingTerms = "https://cleanbrowsing.org/terms/";

constexpr const char* kCloudflareFinding =
    "Cloudflare's website terms exclude its products from their scope, and neither "
    "they nor the 1.1.1.1 resolver's documentation restrict commercial use or offering "
    "the resolver as a choice inside another product.";
constexpr const char* kQuad9Finding =
    "The resolver has no terms of service and is documented as open to everyone. Its "
    "guidance for forwarders (operators above 5,000 users behind a shared cache, or 500 "
    "queries per second from one address, are asked to make contact) does not apply, "
    "because each installation resolves from its own address.";
constexpr const char* kGoogleFinding =
    "Google Public DNS binds its users to the Google APIs Terms of Service, which forbid "
    "sublicensing an API for use by a third party; offering it inside this product would "
    "do exactly that.";
constexpr const char* kAdGuardFinding =
    "AdGuard DNS's licence terms forbid selling access to the service to third parties "
    "and any use of it that AdGuard has not authorised in writing.";
constexpr const char* kOpenDNSFinding =
    "The operator's consumer terms forbid providing the service's functionality to third "
    "parties without Cisco's written authorisation.";
constexpr const char* kCleanBrowsingFinding =
    "CleanBrowsing's terms forbid selling access to the service to third parties; offering "
    "it here has not been cleared with them, so it is retired on the strict reading.";

Terms T(bool ok, const char* finding, const char* read, const char* source) {
  return Terms{ok, finding, read, source};
}

std::vector<Provider> Build() {
  std::vector<Provider> all;
  all.push_back({"cloudflare",
                 "Cloudflare",
                 "Fast, no content filtering. Recommended \u2014 Brisel does the blocking.",
                 false,
                 "",
                 T(true, kCloudflareFinding, "2026-09-10", kCloudflareTerms),
                 Blocks{},
                 "",
                 "quad9-unsecured",
                 "https://cloudflare-dns.com/dns-query",
                 "tls://one.one.one.one",
                 {"1.1.1.1", "1.0.0.1"}});
  all.push_back({"cloudflare-security",
                 "Cloudflare Security",
                 "Cloudflare plus upstream malware blocking.",
                 false,
                 "",
                 T(true, "As Cloudflare above.", "2026-09-10", kCloudflareTerms),
                 Blocks{false, true, false},
                 "cloudflare",
                 "quad9",
                 "https://security.cloudflare-dns.com/dns-query",
                 "tls://security.cloudflare-dns.com",
                 {"1.1.1.2", "1.0.0.2"}});
  all.push_back({"cloudflare-family",
                 "Cloudflare Family",
                 "Cloudflare plus upstream malware and adult-content blocking.",
                 false,
                 "",
                 T(true, "As Cloudflare above.", "2026-09-10", kCloudflareTerms),
                 Blocks{true, true, false},
                 "cloudflare",
                 "quad9",
                 "https://family.cloudflare-dns.com/dns-query",
                 "tls://family.cloudflare-dns.com",
                 {"1.1.1.3", "1.0.0.3"}});
  all.push_back({"quad9",
                 "Quad9",
                 "Malware blocking and DNSSEC validation, non-profit operator.",
                 false,
                 "",
                 T(true, kQuad9Finding, "2026-09-10", kQuad9Terms),
                 Blocks{false, true, false},
                 "quad9-unsecured",
                 "cloudflare-security",
                 "https://dns.quad9.net/dns-query",
                 "tls://dns.quad9.net",
                 {"9.9.9.9", "149.112.112.112"}});
  all.push_back({"quad9-unsecured",
                 "Quad9 (unsecured)",
                 "Quad9 with no blocking and no DNSSEC enforcement.",
                 false,
                 "",
                 T(true, "As Quad9 above.", "2026-09-10", kQuad9Terms),
                 Blocks{},
                 "",
                 "cloudflare",
                 "https://dns10.quad9.net/dns-query",
                 "tls://dns10.quad9.net",
                 {"9.9.9.10", "149.112.112.10"}});
  all.push_back({"google",
                 "Google Public DNS",
                 "Retired: Google Public DNS binds you to the Google APIs Terms of Service, which "
                 "forbid sublicensing an API for use by a third party. Switch to Cloudflare, which "
                 "is equally fast and equally unfiltered.",
                 true,
                 "cloudflare",
                 T(false, kGoogleFinding, "2026-09-10",
                   "https://developers.google.com/speed/public-dns/terms"),
                 Blocks{},
                 "",
                 "",
                 "https://dns.google/dns-query",
                 "tls://dns.google",
                 {"8.8.8.8", "8.8.4.4"}});
  return all;
}

void BuildRetired(std::vector<Provider>& all) {
  const char* adguardLead =
      "Retired: AdGuard's terms do not permit using the service in any way they have not "
      "authorised in writing. ";
  all.push_back({"adguard",
                 "AdGuard DNS",
                 std::string(adguardLead) +
                     "Nothing upstream replaces its ad blocking \u2014 Brisel's own lists already "
                     "do that job, which is what they are for.",
                 true,
                 "cloudflare",
                 T(false, kAdGuardFinding, "2026-09-10", kAdGuardTerms),
                 Blocks{false, false, true},
                 "adguard-unfiltered",
                 "",
                 "https://dns.adguard-dns.com/dns-query",
                 "tls://dns.adguard-dns.com",
                 {"94.140.14.14", "94.140.15.15"}});
  all.push_back(
      {"adguard-family",
       "AdGuard Family",
       std::string(adguardLead) +
           "Switch to Cloudflare Family, which blocks adult content and malware upstream.",
       true,
       "cloudflare-family",
       T(false, "As AdGuard DNS above.", "2026-09-10", kAdGuardTerms),
       Blocks{true, true, true},
       "adguard-unfiltered",
       "",
       "https://family.adguard-dns.com/dns-query",
       "tls://family.adguard-dns.com",
       {"94.140.14.15", "94.140.15.16"}});
  all.push_back({"adguard-unfiltered",
                 "AdGuard (unfiltered)",
                 std::string(adguardLead) + "Switch to Cloudflare, which is also unfiltered.",
                 true,
                 "cloudflare",
                 T(false, "As AdGuard DNS above.", "2026-09-10", kAdGuardTerms),
                 Blocks{},
                 "",
                 "",
                 "https://unfiltered.adguard-dns.com/dns-query",
                 "tls://unfiltered.adguard-dns.com",
                 {"94.140.14.140", "94.140.14.141"}});
  all.push_back({"opendns",
                 "OpenDNS",
                 "Retired: switched off entirely in France and Portugal, and Cisco's terms do not "
                 "permit offering it as part of another product. Switch to Quad9, which blocks "
                 "malware over an encrypted transport.",
                 true,
                 "quad9",
                 T(false, kOpenDNSFinding, "2026-09-09", kOpenDNSTerms),
                 Blocks{false, true, false},
                 "",
                 "",
                 "https://doh.opendns.com/dns-query",
                 "",
                 {"208.67.222.222", "208.67.220.220"}});
  all.push_back(
      {"opendns-family",
       "OpenDNS FamilyShield",
       "Retired: plain DNS only, so queries leave unencrypted; switched off in France and "
       "Portugal, and Cisco's terms do not permit offering it as part of another "
       "product. Switch to Cloudflare Family, which blocks adult content and malware and "
       "encrypts.",
       true,
       "cloudflare-family",
       T(false, "As OpenDNS above.", "2026-09-09", kOpenDNSTerms),
       Blocks{true, true, false},
       "",
       "",
       "",
       "",
       {"208.67.222.123", "208.67.220.123"}});
}

void BuildLast(std::vector<Provider>& all) {
  const char* cbLead =
      "Retired: CleanBrowsing's terms forbid selling access to third parties, and offering it "
      "here has not been cleared with them. ";
  all.push_back({"cleanbrowsing-adult",
                 "CleanBrowsing Adult Filter",
                 std::string(cbLead) +
                     "Switch to Cloudflare Family \u2014 note that it blocks malware as well as "
                     "adult content, where this filtered adult content and nothing else.",
                 true,
                 "cloudflare-family",
                 T(false, kCleanBrowsingFinding, "2026-09-10", kCleanBrowsingTerms),
                 Blocks{true, false, false},
                 "",
                 "",
                 "https://doh.cleanbrowsing.org/doh/adult-filter/",
                 "tls://adult-filter-dns.cleanbrowsing.org",
                 {"185.228.168.10", "185.228.169.11"}});
  all.push_back(
      {"cleanbrowsing-family",
       "CleanBrowsing Family Filter",
       std::string(cbLead) +
           "Switch to Cloudflare Family, which also blocks adult content and malware "
           "upstream.",
       true,
       "cloudflare-family",
       T(false, "As CleanBrowsing Adult Filter above.", "2026-09-10", kCleanBrowsingTerms),
       Blocks{true, true, false},
       "",
       "",
       "https://doh.cleanbrowsing.org/doh/family-filter/",
       "tls://family-filter-dns.cleanbrowsing.org",
       {"185.228.168.168", "185.228.169.168"}});
  all.push_back({"mullvad",
                 "Mullvad DNS",
                 "Shut down by Mullvad on 2 November 2026. Switch to Quad9, which Mullvad now "
                 "sponsors \u2014 leaving this selected means no working resolver.",
                 true,
                 "quad9-unsecured",
                 T(false, "Not assessed: the service is being shut down.", "2026-09-10",
                   "https://mullvad.net/en/help/dns-over-https-and-dns-over-tls"),
                 Blocks{},
                 "",
                 "",
                 "https://dns.mullvad.net/dns-query",
                 "tls://dns.mullvad.net",
                 {"194.242.2.2"}});
}

}  // namespace

const std::vector<Provider>& All() {
  static const std::vector<Provider> table = [] {
    std::vector<Provider> all = Build();
    BuildRetired(all);
    BuildLast(all);
    return all;
  }();
  return table;
}

}  // namespace brisel::providers
