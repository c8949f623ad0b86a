// Trust in the web filter's authority: its certificate in the local
// machine's root store (found again by its common name alone, so every
// authority this program ever made is found and removed), and Firefox's
// machine policy ImportEnterpriseRoots, which makes Firefox use that store.
// Changes need administrator rights; Trusted and FirefoxTrusts work for any
// account.
// Thread safety: no state between calls; the store and the registry are
// shared with the rest of the machine and not locked.
#pragma once

#include "internal/base/error.h"
#include "internal/webproxy/ca.h"

namespace brisel::webproxy {

// Adds the authority's certificate to the machine root store, replacing an
// equal one (so trusting twice keeps one). Errors: "the authority has no
// certificate to trust", "opening the machine trust store (administrator
// rights are required): <cause>", "adding the authority to the trust store:
// <cause>".
[[nodiscard]] Status Trust(const CA& ca);

// Deletes every certificate named kAuthorityName from the machine root
// store; gives how many. Errors: the opening error above, "removing the
// authority: <cause>" (the count so far is the error's detail, As<int>).
[[nodiscard]] Result<int> Untrust();

// Whether a certificate named kAuthorityName is in the machine root store
// (opened read-only). Error: "opening the machine trust store: <cause>".
[[nodiscard]] Result<bool> Trusted();

// Sets ImportEnterpriseRoots to 1. Errors: "opening Firefox's certificate
// policy (administrator rights are required): <cause>", "setting
// ImportEnterpriseRoots: <cause>".
[[nodiscard]] Status TrustFirefox();

// Deletes ImportEnterpriseRoots when it is 1 (only then: a value someone else
// set is left alone) and tells whether it did. Errors: the opening error
// above, "reading ImportEnterpriseRoots: <cause>", "removing
// ImportEnterpriseRoots: <cause>".
[[nodiscard]] Result<bool> UntrustFirefox();

// Whether ImportEnterpriseRoots is 1; a missing key or value is false.
// Error: the key's opening error.
[[nodiscard]] Result<bool> FirefoxTrusts();

}  // namespace brisel::webproxy
