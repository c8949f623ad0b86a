// The day's pause limits: a change that starts or lengthens a pause is held
// to the limits of the settings in force before it, whoever wrote it, and
// an allowed pause is counted in the day's pause log beside the settings.
// Thread safety: called under the engine's apply lock.
#pragma once

#include "internal/base/time.h"
#include "internal/config/change.h"
#include "internal/engineloop/running.h"

namespace brisel::engineloop {

// The pause limits of the old settings at t on a change that starts or
// lengthens a pause: a refused pause is taken out of the change and of the
// settings file in state; an allowed one is counted in the day's pause log.
config::Change limitPause(const Running& state, Time t, config::Change c);

}  // namespace brisel::engineloop
