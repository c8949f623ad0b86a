// The web filter's commands: -web-ca manages the authority (show, create,
// trust, remove), -web-filter runs the filter in the foreground until
// Ctrl+C, and -restore-web-filter undoes whatever the filter changed on
// this machine (proxy settings, the QUIC rule, the authority and its trust).
// All work on the web-filter folder the engine uses.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmd/brisel-svc/parts/webfilter.h"
#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brisel::svc {

// -web-ca <action>; the report goes into *out.
[[nodiscard]] Status runWebCA(const RunOpts& o, std::string* out);
[[nodiscard]] Status showWebCA(const std::string& folder, std::string* out);
[[nodiscard]] Status webCACreate(const std::string& folder, std::string* out);
[[nodiscard]] Status webCATrust(const std::string& folder, std::string* out);
[[nodiscard]] Status removeWebCA(const std::string& folder, std::string* out);

// The exception list of -web-filter-exceptions: empty gives the built-in
// list without the YouTube hosts; "none" an empty list; otherwise the
// pieces, and none at all when no piece is left.
std::optional<std::vector<std::string>> webFilterExceptions(const std::string& value);

// -web-filter: serves until ctx ends (Ctrl+C). run replaces webproxy::Run
// in tests.
[[nodiscard]] Status runWebFilter(const Context& ctx, const RunOpts& o, ProxyRunner run = nullptr);

// -restore-web-filter. Without administrator rights it fails when anything
// it could not reach is still in place, naming it.
[[nodiscard]] Status runRestoreWebFilter(const Context& ctx, const RunOpts& o, std::string* out);

}  // namespace brisel::svc
