// The engine's record of its clock at its last look (engine-clock.json in
// the settings folder): the wall time then and the machine's steady tick
// count then. The true time now is at least that wall time plus the ticks
// since, as the ticks run on while the engine is stopped (a restart of the
// machine starts them again, and the wall time alone is then the bound).
// So a clock set back while the engine was off cannot bring back a pause
// or timed allow that had ended by then.
// Thread safety: the functions are safe for concurrent use; the record is
// written whole under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::engineloop {

struct RunClock {
  Time wall;          // the time the engine last saw, never less than its earlier records said
  int64_t ticks = 0;  // the steady clock then, in nanoseconds
};

// The machine's steady clock in nanoseconds.
int64_t SteadyTicks();
// The earliest the true time can be at ticksNow, by the record.
Time EarliestNow(const RunClock& r, int64_t ticksNow);

// The record in folder; none when there is none or it cannot be read.
std::optional<RunClock> ReadRunClock(const std::string& folder);
[[nodiscard]] Status WriteRunClock(const std::string& folder, const RunClock& r);

// Whether the settings hold a pause or a timed allow whose end a clock set
// back could move into the future again.
bool HoldsEnds(const config::Config& c);
// The settings without the pause and timed allows that had ended by t.
config::Config WithoutEnded(const config::Config& c, Time t);

// At start: the settings without what ended while the engine was off, as
// judged by the last run's record rather than by a clock that is now
// behind it; the settings file is written when that took anything out.
config::Config EndedWhileOff(const std::string& settingsPath, const config::Config& c, Time now);

}  // namespace brisel::engineloop
