// The activity list's rows as the page reads them; the headers of the
// interface API's records its users read.
// Thread safety: pure functions.
#pragma once

#include "internal/base/json.h"
#include "internal/uiapi/api.h"
#include "internal/uiapi/dashboard.h"
#include "internal/uiapi/blocking.h"
#include "internal/uiapi/limits.h"
#include "internal/uiapi/programs.h"
#include "internal/uiapi/partners.h"
#include "internal/uiapi/password.h"
#include "internal/uiapi/stats.h"

namespace brisel::ui {

// An activity-list row: local "15:04:05", "2 ms" (whole milliseconds,
// truncated), repeats counting the row itself.
Json QueryRow(const store::Entry& e);
Json QueryRows(const std::vector<store::Entry>& v);

}  // namespace brisel::ui
