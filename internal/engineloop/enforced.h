// The settings as enforced at a moment: the hard-moment view of the saved
// settings, then the focus view. Every re-application works from this view;
// the settings file and the settings in force keep the settings as saved.
// Thread safety: a pure function of its arguments.
#pragma once

#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::engineloop {

// hardMomentView, then focusView, both at now.
config::Config enforcedSettings(const config::Config& c, Time now);

}  // namespace brisel::engineloop
