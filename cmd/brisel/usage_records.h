// The usage views as the front-end receives them: the interface API's
// record, with whether this session's tracker is measuring now.
// Thread safety: plain values and pure functions.
#pragma once

#include "internal/base/json.h"
#include "internal/uiapi/usage.h"

namespace brisel::ui {

struct UsageAnswer {
  uiapi::UsageInfo info;
  bool measuring = false;
};
// The record's own form with "measuring" last.
void to_json(Json& j, const UsageAnswer& a);

}  // namespace brisel::ui
