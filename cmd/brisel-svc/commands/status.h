// -status: one summary of everything in force (the service, filtering, the
// protection layers, a hard moment, focus, categories, plans, pauses left
// and a waiting change), as text or, with -json, as one JSON object.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <string>

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/config/config.h"

namespace brisel::svc {

[[nodiscard]] Status runStatus(const RunOpts& o);

// The status record as its JSON object (keys in the report's order).
Json statusOf(const std::string& settings_path, Time now, const config::Config& stored,
              const config::Config& in_force);
// The text form of the record at now.
std::string statusText(const Json& s, Time now);

}  // namespace brisel::svc
