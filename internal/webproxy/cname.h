// Canonical-name look-ups over plain DNS, bounded by the caller's context
// (its deadline, or a cancellation, ends a look-up at once), and the test
// whether a host's chain of canonical names leads into Akamai's edge
// networks.
// Thread safety: pure functions; safe for concurrent use.
#pragma once

#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brisel::webproxy {

// The machine's name servers as "ip:port", from the resolver's
// configuration; "127.0.0.1:53" when none is configured.
std::vector<std::string> SystemNameServers();

// The canonical name of name (lower case, no final dot), as the first of
// servers to answer gives it; "" when it has none. Every server is asked
// at once, the query marked as Brisel's own (dnsproxy::MarkOwn), so the
// engine's listener records it as nobody's browsing. Errors: ctx's when it ends first, "no name server to ask", "no
// name server answered" (each refused), "asking {} for a canonical name:
// <cause>".
[[nodiscard]] Result<std::string> LookupCNAME(const Context& ctx, const std::string& name,
                                              const std::vector<std::string>& servers);

// Whether host's chain of canonical names reaches one of Akamai's edge
// domains within 8 look-ups. A failed look-up, a name without one, a name
// that names itself, or ctx ending first: no.
bool CNAMEIntoAkamai(const Context& ctx, const std::string& host, const std::vector<std::string>& servers);

}  // namespace brisel::webproxy
