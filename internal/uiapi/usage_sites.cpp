// The per-site activity the usage views take from the engine's query log,
// through a read-only open of the statistics database for each call.
#include <fmt/format.h>

#include "internal/uiapi/stats.h"
#include "internal/uiapi/usage_internal.h"

namespace brisel::uiapi {

void readSiteUsage(const API& api, const Context& ctx, const config::Config& c, Time from, UsageInfo& out) {
  if (!c.Usage.Sites) {
    out.warnings.push_back("website usage is off, so per-site activity is not being shown");
    return;
  }
  if (!c.Statistics.Enabled) {
    out.warnings.push_back("statistics are off, so there is no query log to derive website activity from");
    return;
  }
  if (!c.Statistics.QueryLog) {
    out.warnings.push_back(
        "the query log is off, so per-site activity is unavailable. The counters it keeps instead cannot be broken "
        "down by site.");
    return;
  }
  Status st = withStore(api, [&](const store::Store& s) -> Status {
    auto sites = s.SitesSince(ctx, from, static_cast<int>(kTopRows));
    if (!sites) return Fail(sites.error());
    for (auto& u : *sites) out.sites.push_back(SiteActivity{u, u.Lookups < u.Blocked});
    return Ok();
  });
  if (!st) out.warnings.push_back(statsUnreadable(st.error(), c));
}

}  // namespace brisel::uiapi
