// The JSON forms of the interface API's records as the page reads them.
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

// The activity list (records_stats.cpp).
// An activity-list row: local "15:04:05", "2 ms" (whole milliseconds,
// truncated), repeats counting the row itself.
Json QueryRow(const store::Entry& e);
Json QueryRows(const std::vector<store::Entry>& v);

// The time-limit view and the blocking screens (records_blocking.cpp).
Json ToJSON(const uiapi::LimitsInfo& v);
Json ToJSON(const uiapi::AppsInfo& v);
Json ToJSON(const uiapi::PathsInfo& v);
Json ToJSON(const uiapi::ExtensionsInfo& v);
Json ToJSON(const uiapi::BrowserLockInfo& v);
Json ToJSON(const uiapi::RuleCheck& c);
Json ToJSON(const uiapi::RunningApp& a);
Json ToJSON(const uiapi::InstalledApp& a);
Json ToJSON(const std::vector<uiapi::RuleCheck>& v);
Json ToJSON(const std::vector<uiapi::RunningApp>& v);
Json ToJSON(const std::vector<uiapi::InstalledApp>& v);

}  // namespace brisel::ui
