// The usage screen's views: program and website time from this account's
// usage database, and for the present the per-site activity of the
// engine's query log, over a trailing window of hours or a calendar day,
// week, month or year. Neither view fails: every switch that is off and
// every file that cannot be read becomes a sentence in `warnings`, and the
// rest is filled as far as it goes. Both databases are read read-only, so
// a view never creates a file or holds a lock between calls: the usage
// database is opened for the one call, the statistics database through
// the store the statistics reads keep open (stats.h).
// Thread safety: safe for concurrent use (each call reads through handles of its own).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/store/store.h"
#include "internal/uiapi/api.h"

namespace brisel::uiapi {

struct AppUsage {
  std::string exe, name, path;
  int64_t seconds = 0, switches = 0;
  double share = 0;  // percent of the window's program time
};
void to_json(Json& j, const AppUsage& a);
struct UsageHour {
  Time hour;
  int64_t seconds = 0, switches = 0;
};
void to_json(Json& j, const UsageHour& h);
struct UsagePoint {
  Time from;
  int64_t seconds = 0, switches = 0;
};
void to_json(Json& j, const UsagePoint& p);
// apps: distinct names (with time in a period; with any row in a window).
struct UsageCounts {
  int64_t seconds = 0, switches = 0, apps = 0;
};
void to_json(Json& j, const UsageCounts& c);
struct SiteTime {
  std::string site;
  int64_t seconds = 0, visits = 0;
  double share = 0;
};
void to_json(Json& j, const SiteTime& s);
struct SiteActivity {
  store::SiteUsage usage;
  bool attempted = false;  // blocked more often than looked up unblocked
};
void to_json(Json& j, const SiteActivity& s);
struct UsagePeriod {
  std::string kind;  // "day", "week", "month" or "year"
  int64_t offset = 0;
  std::string label;
  Time from, to;
  std::string step;  // "hour", "day" or "month"
  bool current = false;
  std::string priorLabel;
};
void to_json(Json& j, const UsagePeriod& p);

struct UsageInfo {
  bool appsEnabled = false, sitesEnabled = false;
  Time windowFrom;
  std::string windowLabel;
  int64_t totalSeconds = 0;
  std::vector<AppUsage> apps;
  std::vector<UsageHour> hourly;
  std::vector<SiteActivity> sites;
  UsageCounts window, prior;
  Time recordFrom;
  std::string databasePath;
  int64_t sizeBytes = 0;
  std::vector<std::string> notes, warnings;
  std::optional<UsagePeriod> period;
  std::vector<UsagePoint> series, siteSeries;
  std::vector<SiteTime> siteTimes;
  UsageCounts siteWindow, sitePrior;
  int64_t keepDays = 0;
};
// The page's record: every field under its own name, empty lists as null
// except the chart and website-time lists (and the period), which are left
// out when empty.
void to_json(Json& j, const UsageInfo& u);

// The usage database a view reads: the path given (the interface's
// -usage-db), else this account's default; empty when neither is known.
std::string UsagePath(const std::string& given);

// The trailing window of that length up to now. db is the usage database
// (UsagePath's answer).
UsageInfo GetUsage(const API& api, const std::string& db, const Context& ctx, Duration window);
// The calendar period of that kind ("day" for anything unknown) and offset
// (0 the current one, -1 the one before; above 0 reads as 0).
UsageInfo GetUsagePeriod(const API& api, const std::string& db, const Context& ctx, std::string_view kind,
                         int64_t offset);

// --- Inside the package (named for its tests).

// "the last N days" from 48 hours up, else "the last N hours".
std::string describeWindow(Duration window);
// A period and the start and length of the one before it, at now.
struct PeriodWindow {
  UsagePeriod period;
  Time priorFrom, priorTo;
  // The offset asked for lay before the calendar's first day, 1 January of
  // year 1, so the period holding that day is given instead.
  bool heldToFirst = false;
};
// A positive offset is the current period; one before the calendar's
// first day is held to the period holding it.
PeriodWindow period(std::string_view kind, int64_t offset, Time now);
// " <year>" when t's local year is not now's, else nothing.
std::string yearIfNot(Time t, Time now);
// The warning for a usage database that could not be opened or read.
std::string usageUnreadable(const Error& err);

}  // namespace brisel::uiapi
