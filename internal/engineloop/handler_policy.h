// The DNS filter's query handler seen as the policy the loops swap: pause
// end, block mode, safe-search and schedule tables, look-alike matcher and
// the rebinding switch, each an atomic store in the handler.
// Thread safety: safe for concurrent use, as the handler's setters are.
#pragma once

#include <memory>

#include "internal/engineloop/host.h"
#include "internal/filter/handler.h"

namespace brisel::engineloop {

// A Policy that stores into h; null when h is null.
std::shared_ptr<Policy> PolicyOf(std::shared_ptr<filter::Handler> h);

}  // namespace brisel::engineloop
