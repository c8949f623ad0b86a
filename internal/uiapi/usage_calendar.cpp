// The calendar view of the usage screen: program and website time of one
// period, beside the period before it, with a chart point per step.
#include <fmt/format.h>

#include "internal/uiapi/usage_internal.h"

namespace brisel::uiapi {
namespace {

UsageCounts summary(const Context& ctx, usage::Store& db, std::string_view kind, Time from, Time to) {
  auto s = db.PeriodSummary(ctx, kind, from, to);
  if (!s) return {};
  return UsageCounts{s->Millis / 1000, s->Switches, s->Apps};
}

// The period's figures from its names' totals: the same sums and count
// as the database's summary, without reading the period a second time.
UsageCounts countsOf(const std::vector<usage::NamedTotal>& totals) {
  UsageCounts c;
  for (const auto& t : totals) {
    c.seconds += t.millis;
    c.switches += t.switches;
    c.apps += t.millis > 0 ? 1 : 0;
  }
  c.seconds /= 1000;
  return c;
}

double shareOf(int64_t millis, int64_t seconds) {
  return seconds > 0 ? static_cast<double>(millis) * 100 / static_cast<double>(seconds * 1000) : 0;
}

std::vector<UsagePoint> pointsOf(const std::vector<usage::Point>& ps) {
  std::vector<UsagePoint> out;
  for (const auto& p : ps) out.push_back(UsagePoint{p.from, p.millis / 1000, p.switches});
  return out;
}

// Website time of the period; its failures leave the lists empty.
void readSiteTimes(const Context& ctx, usage::Store& db, const UsagePeriod& p,
                   const std::vector<usage::NamedTotal>& sites, UsageInfo& out) {
  for (size_t i = 0; i < sites.size() && i < kTopRows; i++) {
    const auto& s = sites[i];
    out.siteTimes.push_back(SiteTime{s.name, s.millis / 1000, s.switches, shareOf(s.millis, out.siteWindow.seconds)});
  }
  if (auto s = db.Series(ctx, usage::kSite, p.from, p.to, p.step)) out.siteSeries = pointsOf(*s);
}

void readPeriod(const Context& ctx, const PeriodWindow& w, const config::Config& c, UsageInfo& out) {
  if (!c.Usage.Apps) {
    out.warnings.push_back(
        "usage tracking is off, so no time is being recorded. Turn it on under Settings, in What is recorded.");
    return;
  }
  auto db = openUsage(out);
  if (!db) return;
  const UsagePeriod& p = w.period;
  readRecordSize(ctx, *db, out);
  auto apps = db->Totals(ctx, usage::kApp, p.from, p.to);
  auto sites = db->Totals(ctx, usage::kSite, p.from, p.to);
  if (apps) out.window = countsOf(*apps);
  out.prior = summary(ctx, *db, usage::kApp, w.priorFrom, w.priorTo);
  if (sites) out.siteWindow = countsOf(*sites);
  out.sitePrior = summary(ctx, *db, usage::kSite, w.priorFrom, w.priorTo);
  out.totalSeconds = out.window.seconds;
  if (!apps) {
    out.warnings.push_back(fmt::format("application usage could not be read: {}", apps.error().Message()));
    return;
  }
  for (size_t i = 0; i < apps->size() && i < kTopRows; i++) {
    const auto& a = (*apps)[i];
    out.apps.push_back(
        AppUsage{a.name, a.display, a.path, a.millis / 1000, a.switches, shareOf(a.millis, out.window.seconds)});
  }
  if (c.Usage.Sites && sites) readSiteTimes(ctx, *db, p, *sites, out);
  auto series = db->Series(ctx, usage::kApp, p.from, p.to, p.step);
  if (!series) {
    out.warnings.push_back(fmt::format("the chart could not be read: {}", series.error().Message()));
    return;
  }
  out.series = pointsOf(*series);
}

}  // namespace

UsageInfo GetUsagePeriod(const API& api, const std::string& db, const Context& ctx, std::string_view kind,
                         int64_t offset) {
  UsageInfo out;
  const config::Config c = usageSettings(api, out);
  const Time now = api.now();
  const PeriodWindow w = period(kind, offset, now);
  out.appsEnabled = c.Usage.Apps;
  out.sitesEnabled = c.Usage.Sites;
  out.period = w.period;
  out.windowFrom = w.period.from;
  out.windowLabel = w.period.label;
  out.databasePath = db;
  out.keepDays = c.Usage.KeepFor() / (Hour * 24);
  out.notes = {std::string(kPeriodNote), std::string(kPerUserNote)};
  if (w.heldToFirst) {
    out.warnings.push_back(fmt::format(
        "there is no {} that far back: the calendar begins on 1 January of year 1, so its first {} is shown", w.period.kind,
        w.period.kind));
  }
  readPeriod(ctx, w, c, out);
  if (w.period.current) readSiteUsage(api, ctx, c, w.period.from, out);
  return out;
}

}  // namespace brisel::uiapi
