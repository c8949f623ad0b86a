// The statistics report of the engine's database (-stats): totals, the top
// blocked and allowed names and the busiest lists over a window.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brisel::svc {

// The report goes into *out, printed whatever the outcome; a database that
// cannot be opened or read is the error.
[[nodiscard]] Status runStats(const Context& ctx, const RunOpts& o, std::string* out);

// A person's own database (no -db), missing or empty, is not where the
// service counts: the sentence that says where it does and how to name it
// for this command ("stats", "show-usage"). Empty when -db was given, for
// the service itself, or when path is the machine's.
std::string serviceDatabaseHint(const RunOpts& o, const std::string& path, std::string_view command);

}  // namespace brisel::svc
