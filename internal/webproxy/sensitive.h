// The sites the web filter never opens: banks, payment services, brokers,
// password managers, sign-in providers, health portals and government
// zones. One table feeds both the certificate authority's name constraints
// (so the authority cannot sign for them even if misused) and the proxy's
// pass decision; the bank-name test is the proxy's second, wider net.
// Thread safety: fixed tables and pure functions; safe for concurrent use.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace brisel::webproxy {

// Registrable domains, lower case, no leading dot, each unique, grouped by
// kind: payment, wallet, money-transfer and pay-later services; crypto
// exchanges; share brokers; banks; card networks; online-only banks;
// password managers; identity providers; one private mail service; health
// portals.
std::span<const std::string_view> sensitiveSites();

// The words that make a host name look like a bank's or a patient portal's.
inline constexpr std::array<std::string_view, 3> bankWords{"bank", "mychart", "patientportal"};

// The country codes whose "gov.<cc>" zone the authority is barred from.
inline constexpr std::array<std::string_view, 32> govCountries{
    "ae", "ar", "au", "bd", "br", "cn", "co", "eg", "gh", "hk", "ie", "il", "in", "it", "jm", "ke",
    "kr", "lk", "my", "ng", "ph", "pk", "pl", "qa", "sa", "sg", "tr", "tw", "ua", "uk", "vn", "za"};

// Whether the host (lower case, no trailing dot) is a listed site or below
// one, or lies in a government or military zone: a top-level "gov", or
// "gov"/"mil" as the second-to-last label.
bool listedSensitive(std::string_view host);

// Whether any label of the host contains one of bankWords.
bool namedSensitive(std::string_view host);

}  // namespace brisel::webproxy
