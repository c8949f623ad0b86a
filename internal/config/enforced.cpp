#include "internal/config/enforced.h"

#include "internal/config/focus.h"
#include "internal/config/hardmoment.h"

namespace brisel::config {

Config Enforced(const Config& c, Time now) { return focusView(hardMomentView(c, now), now); }

}  // namespace brisel::config
