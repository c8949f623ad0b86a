// The usage views as the front-end receives them: every field of the
// record under its JSON key, empty lists as null except the chart and
// website-time lists (and the period), which are left out when empty.
// Thread safety: pure functions.
#pragma once

#include "internal/base/json.h"
#include "internal/uiapi/usage.h"

namespace brisel::ui {

Json ToJSON(const uiapi::UsageInfo& u);

}  // namespace brisel::ui
