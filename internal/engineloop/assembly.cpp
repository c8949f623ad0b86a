#include "internal/engineloop/assembly.h"


#include "internal/base/log.h"
#include "internal/config/plans.h"
#include "internal/config/schedules.h"
#include "internal/config/enforced.h"
#include "internal/download/download.h"
#include "internal/lists/fetcher.h"
#include "internal/lists/lists.h"
#include "internal/remoteaccess/remoteaccess.h"

namespace brisel::engineloop {
namespace {

// The bundles the settings add to the catalogue lists: the remote-access
// tools while they are blocked, then each plan's sites.
std::vector<filter::Bundle> extraBundles(const config::Config& c) {
  std::vector<filter::Bundle> extra;
  if (c.RemoteAccess.Block) {
    std::vector<std::string> allowed(c.RemoteAccess.Allow.begin(), c.RemoteAccess.Allow.end());
    auto [rules, count] = remoteaccess::Rules(allowed);
    if (count > 0) {
      extra.push_back({std::string(filter::kRemoteAccessListName), "", rules, filter::kRemoteAccessList, ""});
      log::Debug("remote-access tools blocked", {{"domains", count}});
    }
  }
  for (const config::PlanSites& ps : config::PlanSiteLists(c)) {
    auto [rules, count] = ps.Rules();
    extra.push_back({ps.Name, "", rules, ps.ListID, ps.Group});
    log::Debug("plan websites", {{"plan", ps.Name}, {"sites", count}});
  }
  return extra;
}

}  // namespace

Result<filter::Loaded> LoadBundles(const Context& ctx, const config::Config& c, const ListsOptions& o) {
  auto fetcher = download::NewFetcher(o.CacheDir);
  if (!fetcher) return Fail(fetcher.error());
  if (int removed = lists::RemoveRetired(o.CacheDir); removed > 0) {
    log::Info("removed the cached copies of retired lists", {{"files", removed}});
  }
  std::vector<std::string> groups = config::EffectiveGroups(c);
  std::vector<filter::Bundle> extra = extraBundles(c);
  log::Info("loading blocklists", {{"groups", groups},
                                   {"scheduled", config::ScheduledGroups(c)},
                                   {"cache", (*fetcher)->Dir()},
                                   {"doh_guard", c.Filtering.DoHGuard},
                                   {"refresh", o.Refresh}});
  filter::Loader loader(*fetcher);
  return loader.Load(ctx, groups, c.Sources(), o.Refresh, !c.Filtering.DoHGuard, extra);
}

std::string DomainCachePath(const ListsOptions& o) {
  return o.CacheDir.empty() ? std::string() : o.CacheDir + "/domains.set";
}

Result<std::shared_ptr<filter::Engine>> BuildRules(const Context& ctx, const config::Config& c, Time now,
                                                   const BundleSource& source, const std::string& domainCache) {
  auto loaded = source(ctx, c);
  if (!loaded) return Fail(loaded.error());
  auto filt = std::make_shared<filter::Engine>();
  filt->SetDomainCache(domainCache);
  if (Status st = filt->Load(loaded->Bundles); !st) return Fail(st.error());
  filt->LoadUser(c.Filtering.Block, c.Filtering.AllowNow(now));
  const filter::Stats s = filt->Stats();
  log::Info("blocklists loaded", {{"lists", s.Lists}, {"domains", s.Domains}, {"adblock_rules", s.Rules},
                                  {"my_rules", s.UserRules}, {"failed", loaded->Failures.size()}});
  for (const filter::LoadError& e : loaded->Failures) {
    log::Warn("list unavailable", {{"list", e.SourceID}, {"err", e.Err}});
  }
  return filt;
}

PolicyBuild BuildPolicy(const config::Config& saved, Time now, const PolicyInputs& in,
                        const handler::Policy& base) {
  return BuildPolicy(saved, config::Enforced(saved, now), in, base);
}

PolicyBuild BuildPolicy(const config::Config& saved, const config::Config& e, const PolicyInputs& in,
                        const handler::Policy& base) {
  PolicyBuild out{base, std::nullopt, std::nullopt};
  handler::Policy& p = out.Policy;
  if (auto mode = decision::ParseBlockMode(e.Filtering.BlockMode)) p.Mode = *mode;
  if (auto safe = config::SafeSearchTable(e)) {
    p.SafeSearch = std::move(*safe);
  } else {
    out.SafeSearchErr = safe.error();
  }
  if (auto table = config::ScheduleTable(e)) {
    p.Schedule = std::make_shared<const schedule::Table>(std::move(*table));
  } else {
    out.ScheduleErr = table.error();
  }
  p.PauseUntil = e.Filtering.PauseUntil;
  p.Spent = in.Spent;
  p.Lookalikes = e.FakeSite.BlockLookalikes ? e.FakeSite.Lookalikes() : nullptr;
  p.AllowRebinding = saved.FakeSite.AllowRebinding;
  p.Upstream = in.Upstream;
  return out;
}

}  // namespace brisel::engineloop
