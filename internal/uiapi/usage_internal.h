// What the two usage views share inside the package.
// Thread safety: plain functions over the caller's own values.
#pragma once

#include <memory>
#include <string_view>

#include "internal/uiapi/usage.h"
#include "internal/usage/store.h"

namespace brisel::uiapi {

// Rows a list of programs or sites shows at most.
inline constexpr size_t kTopRows = 25;

inline constexpr std::string_view kWindowNote =
    "Website figures are minutes in which a site was looked up at least once — not time spent on the page. A "
    "browser resolves a name once and then talks to that address for as long as it likes, so there is no honest way "
    "to get time-on-page out of DNS. These figures under-report a long visit and never over-report one.";
inline constexpr std::string_view kPeriodNote =
    "A website's time is time it was in the address bar of the browser in front of you, while you were there or a "
    "video was playing — read the way a screen reader reads it, on this machine only.";
inline constexpr std::string_view kPerUserNote =
    "Application usage is recorded per user, in this account's own local data, which this account can delete. Like "
    "being able to stop the service as an administrator, that is a limit of what Brisel can do without a kernel "
    "driver rather than something it hides.";

// The settings file over the defaults; a read failure is warned about and
// gives the defaults.
config::Config usageSettings(const API& api, UsageInfo& out);
// The usage database at out.databasePath, read-only; null (and a warning)
// when there is no path, no file yet or it cannot be opened.
std::unique_ptr<usage::Store> openUsage(UsageInfo& out);
// sizeBytes, and recordFrom when the record holds anything.
void readRecordSize(const Context& ctx, usage::Store& db, UsageInfo& out);
// The query log's most active sites from `from` on (the start the view
// worked out from its one reading of the clock), or the warning for
// whichever switch is off or read failed.
void readSiteUsage(const API& api, const Context& ctx, const config::Config& c, Time from, UsageInfo& out);

}  // namespace brisel::uiapi
