#include "internal/engineloop/enforced.h"

#include "internal/config/focus.h"
#include "internal/config/hardmoment.h"

namespace brisel::engineloop {

config::Config enforcedSettings(const config::Config& c, Time now) {
  return config::focusView(config::hardMomentView(c, now), now);
}

}  // namespace brisel::engineloop
