// The usage report (-show-usage): how long programs were in front (from
// this account's usage database) and which websites were busy (from the
// statistics database's query log) over a window back from now. Read-only;
// a database that cannot be read is said in the output, not made fatal.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace brisel::svc {

[[nodiscard]] Status runShowUsage(const Context& ctx, const RunOpts& o);
// The report as text, for the command and its tests.
[[nodiscard]] Status showUsage(const Context& ctx, const RunOpts& o, std::string* out);

std::string describeWindow(Duration window);
std::string humanDuration(Duration d);
std::string humanBytes(int64_t n);
std::string bar(double percent);
// Text from a database made safe for a terminal: control characters (C0,
// DEL and C1) removed, so a recorded name can never move the cursor or
// change colours.
std::string printable(std::string_view s);

}  // namespace brisel::svc
