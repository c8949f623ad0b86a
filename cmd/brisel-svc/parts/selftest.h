// The self-test the engine's start runs once the resolver listens: one
// look-up through the resolver, logged when it passes.
// Thread safety: keeps no state; safe for concurrent use.
#pragma once

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brisel::resolver {
class Resolver;
}

namespace brisel::svc {

// Logs "self-test passed". Error: "self-test failed: <cause>".
[[nodiscard]] Status selfTest(const Context& ctx, const resolver::Resolver& res);

}  // namespace brisel::svc
