// The trailing window of the usage screen, and what both views share:
// the settings, the database path, the notes and the site activity of the
// query log.
#include "internal/uiapi/usage.h"

#include <fmt/format.h>

#include "internal/uiapi/usage_internal.h"
#include "internal/usage/store.h"

namespace brisel::uiapi {

std::string UsagePath(const std::string& given) {
  if (!given.empty()) return given;
  auto p = usage::DefaultPath();
  return p ? *p : std::string();
}

std::string describeWindow(Duration window) {
  const int64_t hours = window / Hour;
  if (hours >= 48) return fmt::format("the last {} days", hours / 24);
  return fmt::format("the last {} hours", hours);
}

std::string usageUnreadable(const Error& err) {
  if (isPermission(err)) return "the usage database could not be read by this account";
  return fmt::format("usage could not be read: {}", err.Message());
}

config::Config usageSettings(const API& api, UsageInfo& out) {
  auto s = api.Settings();
  if (s) return std::move(*s);
  out.warnings.push_back(fmt::format("settings file could not be read: {}", s.error().Message()));
  return config::Default();
}

std::unique_ptr<usage::Store> openUsage(UsageInfo& out) {
  if (out.databasePath.empty()) {
    out.warnings.push_back("the usage database location could not be determined");
    return nullptr;
  }
  auto st = usage::Store::Open(out.databasePath, true);
  if (st) return std::move(*st);
  if (Is(st.error(), usage::ErrNoDatabase)) {
    out.warnings.push_back(
        "nothing has been recorded yet. Tracking starts with the interface, which runs at login, so figures appear "
        "within a minute of it starting.");
  } else {
    out.warnings.push_back(usageUnreadable(st.error()));
  }
  return nullptr;
}

void readRecordSize(const Context& ctx, usage::Store& db, UsageInfo& out) {
  out.sizeBytes = db.SizeBytes();
  if (auto span = db.Span(ctx); span && !span->first.IsZero()) out.recordFrom = span->first;
}

namespace {

UsageCounts countsOf(const Result<usage::Summary>& s) {
  if (!s) return {};
  return UsageCounts{s->Millis / 1000, s->Switches, s->Apps};
}

void listApps(const std::vector<usage::AppUsage>& all, UsageInfo& out) {
  int64_t sum = 0;
  for (const auto& a : all) sum += a.millis;
  out.totalSeconds = sum / 1000;
  for (size_t i = 0; i < all.size() && i < kTopRows; i++) {
    const auto& a = all[i];
    const double share = sum > 0 ? static_cast<double>(a.millis) * 100 / static_cast<double>(sum) : 0;
    out.apps.push_back(AppUsage{a.exe, a.name, a.path, a.millis / 1000, a.switches, share});
  }
}

// Program time of the window ending now, when measuring is on and the
// record can be read.
void readAppUsage(const Context& ctx, const config::Config& c, Duration window, Time now, UsageInfo& out) {
  if (!c.Usage.Apps) {
    out.warnings.push_back(
        "application usage tracking is off, so no time is being recorded. Turn it on under Settings, in What is "
        "recorded.");
    return;
  }
  auto db = openUsage(out);
  if (!db) return;
  const Time from = now - window;
  readRecordSize(ctx, *db, out);
  out.window = countsOf(db->Summarise(ctx, from, now));
  out.prior = countsOf(db->Summarise(ctx, from - window, from));
  auto apps = db->Apps(ctx, from, now);
  if (!apps) {
    out.warnings.push_back(fmt::format("application usage could not be read: {}", apps.error().Message()));
    return;
  }
  listApps(*apps, out);
  auto hours = db->Hourly(ctx, from, now);
  if (!hours) {
    out.warnings.push_back(fmt::format("the hourly breakdown could not be read: {}", hours.error().Message()));
    return;
  }
  for (const auto& h : *hours) out.hourly.push_back(UsageHour{h.hour, h.millis / 1000, h.switches});
}

}  // namespace

UsageInfo GetUsage(const API& api, const std::string& db, const Context& ctx, Duration window) {
  UsageInfo out;
  const config::Config c = usageSettings(api, out);
  const Time now = api.now();
  out.appsEnabled = c.Usage.Apps;
  out.sitesEnabled = c.Usage.Sites;
  out.windowFrom = now - window;
  out.windowLabel = describeWindow(window);
  out.databasePath = db;
  out.notes = {std::string(kWindowNote), std::string(kPerUserNote)};
  readAppUsage(ctx, c, window, now, out);
  readSiteUsage(api, ctx, c, now - window, out);
  return out;
}

}  // namespace brisel::uiapi
