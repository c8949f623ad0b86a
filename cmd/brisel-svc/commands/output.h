// What the commands share for their output: standard output written whole
// and flushed, and the rules of a settings file built as the running engine
// builds them.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/filter/engine.h"

namespace brisel::svc {

// Writes s to standard output and flushes it.
void writeOut(const std::string& s);

// A list as the reports print it: "[a b c]".
std::string listText(const std::vector<std::string>& items);
// "true" or "false".
const char* boolText(bool b);
// The UTF-8 code points of s: the width a name takes in a column.
size_t codePoints(std::string_view s);
// The day of a time of day printed for end, when it is not today's (end
// seen from now, both local): "", " tomorrow", or " on Wednesday 16
// December", with the year after it when the year is not now's. A time of
// day alone would read as today's, earlier than now for an end days off.
std::string laterDay(Time end, Time now);
// Weekday names as the reports shorten them, Sunday first.
inline constexpr const char* kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Weekday names in full, Sunday first, and month names, January first.
inline constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
inline constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
// A moment as a person reads it beside now, in local time: "today at
// 09:40", "tomorrow at 09:40", "yesterday at 09:40", else "on Saturday 19
// December at 09:40".
std::string momentWords(Time t, Time now);

// The filter engine with every rule of the settings given (the caller
// passes the enforced view when it wants it), built by the engine's road.
[[nodiscard]] Result<std::shared_ptr<filter::Engine>> buildRules(const Context& ctx, const config::Config& c,
                                                                 const RunOpts& o);

}  // namespace brisel::svc
