// The settings in force at a moment: the one enforced view of the saved
// settings (a running hard moment, then a running focus session, laid over
// them: pauses, plans, limits and the protection they change). The engine,
// the interface and the gate all judge by this view; the settings file and
// the settings as saved stay as they were written.
// Thread safety: a pure function of its arguments.
#pragma once

#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::config {

// hardMomentView, then focusView, both at now.
Config Enforced(const Config& c, Time now);

}  // namespace brisel::config
