#include "internal/config/weaken.h"

#include <fmt/format.h>

#include <algorithm>

#include "internal/apprules/apprules.h"
#include "internal/base/text.h"
#include "internal/config/hardmoment.h"
#include "internal/config/limits.h"
#include "internal/config/listed.h"
#include "internal/config/partner.h"
#include "internal/config/plans.h"
#include "internal/config/schedules.h"
#include "internal/config/weaken_internal.h"
#include "internal/extrules/extrules.h"
#include "internal/pathrules/pathrules.h"

namespace brisel::config {

using namespace weakening;  // NOLINT: the helpers shared with weaken_rules.cpp

namespace {

// "HH:MM" of the local time of day.
std::string clockText(Time t) {
  CivilTime c = t.LocalCivil();
  return fmt::format("{:02}:{:02}", c.hour, c.minute);
}

// Steps 1 to 6: the filter itself, its groups, allows, blocks and pause.
Reasons weakerFiltering(const Config& o, const Config& n, Time now) {
  Reasons out;
  if (turnedOff(o.Filtering.Enabled, n.Filtering.Enabled)) out.emplace_back("filtering turned off");
  std::vector<std::string> new_groups = EffectiveGroups(n);
  for (const std::string& g : EffectiveGroups(o)) {
    if (!ListHolds(new_groups, g))
      out.push_back(fmt::format("blocklist group {} removed", Quote(g)));
  }
  for (const std::string& a : n.Filtering.Allow) {
    if (!ListHolds(o.Filtering.Allow, a))
      out.push_back(fmt::format("{} added to the allowlist", Quote(a)));
  }
  for (const std::string& b : o.Filtering.Block) {
    if (!ListHolds(n.Filtering.Block, b)) {
      out.push_back(fmt::format("{} removed from the blocklist", Quote(b)));
    }
  }
  for (const TimedAllow& ta : n.Filtering.AllowFor) {
    if (!ta.Until.After(now) || ListHolds(o.Filtering.Allow, ta.Site)) continue;
    bool covered = std::any_of(o.Filtering.AllowFor.begin(), o.Filtering.AllowFor.end(),
                               [&](const TimedAllow& old_ta) {
                                 return old_ta.Site == ta.Site && !old_ta.Until.Before(ta.Until);
                               });
    if (covered) continue;
    out.push_back(fmt::format("{} allowed until {}", Quote(ta.Site), clockText(ta.Until)));
  }
  if (n.Filtering.Paused(now) && n.Filtering.PauseUntil.After(o.Filtering.PauseUntil)) {
    out.push_back(fmt::format("filtering paused for {}", n.Filtering.PauseRemaining(now)));
  }
  return out;
}

// Step 7: one program rule of the old settings against its match in the new.
void weakerAppRule(const apprules::Rule& old_rule, const std::vector<apprules::Rule>& new_rules,
                   Reasons& out) {
  std::string exe = apprules::NormalizeExe(old_rule.Exe);
  auto it = std::find_if(new_rules.begin(), new_rules.end(), [&](const apprules::Rule& r) {
    return apprules::NormalizeExe(r.Exe) == exe;
  });
  std::string name = Quote(old_rule.Name());
  if (it == new_rules.end()) {
    out.push_back(fmt::format("application block on {} removed", name));
    return;
  }
  if (old_rule.Has(apprules::kLaunch) && !it->Has(apprules::kLaunch)) {
    out.push_back(fmt::format("application block on {} no longer stops it launching", name));
  }
  if (old_rule.Has(apprules::kNetwork) && !it->Has(apprules::kNetwork)) {
    out.push_back(fmt::format("application block on {} no longer blocks its network access", name));
  }
  if (!foldEqual(old_rule.Path, it->Path)) {
    out.push_back(fmt::format("the path of the application block on {} changed", name));
  }
}

// Steps 7 to 10: program blocks and folder and file blocks.
Reasons weakerBlocks(const Config& o, const Config& n) {
  Reasons out;
  for (const apprules::Rule& r : o.Apps.Rules) weakerAppRule(r, n.Apps.Rules, out);
  if (turnedOff(o.Apps.Enabled, n.Apps.Enabled) && !o.Apps.Rules.empty()) {
    out.emplace_back("application blocking turned off");
  }
  for (const pathrules::Rule& r : o.Paths.Rules) {
    auto it = std::find_if(n.Paths.Rules.begin(), n.Paths.Rules.end(),
                           [&](const pathrules::Rule& x) { return pathrules::eq(r.Path, x.Path); });
    if (it == n.Paths.Rules.end()) {
      out.push_back(fmt::format("block on {} removed", Quote(r.Name())));
    } else if (r.Who() == pathrules::kAudienceEveryone &&
               it->Who() != pathrules::kAudienceEveryone) {
      out.push_back(
          fmt::format("the block on {} no longer applies to administrators", Quote(r.Name())));
    }
  }
  if (turnedOff(o.Paths.Enabled, n.Paths.Enabled) && !o.Paths.Rules.empty()) {
    out.emplace_back("folder and file blocking turned off");
  }
  return out;
}

// Steps 12 and 13: force-installed browser extensions.
Reasons weakerExtensions(const Config& o, const Config& n) {
  Reasons out;
  for (const extrules::Rule& r : o.Extensions.Rules) {
    auto kept = std::find_if(n.Extensions.Rules.begin(), n.Extensions.Rules.end(),
                             [&](const extrules::Rule& x) { return x.ID == r.ID; });
    auto ext = extrules::ByID(r.ID);
    const std::string name = Quote(ext ? ext->Name : r.ID);
    if (kept == n.Extensions.Rules.end()) {
      out.push_back(fmt::format("browser extension {} released", name));
    } else if (TrimSpace(kept->InstallURL) != TrimSpace(r.InstallURL)) {
      // Another address can serve another package under the same name.
      out.push_back(fmt::format("browser extension {} installed from another address", name));
    }
  }
  if (turnedOff(o.Extensions.Enabled, n.Extensions.Enabled) && !o.Extensions.Rules.empty()) {
    out.emplace_back("browser extension enforcement turned off");
  }
  return out;
}

// Steps 14 to 21: uninstall protection, egress, hosts file, DoH guard, safe
// search, system DNS.
Reasons weakerMachine(const Config& o, const Config& n) {
  Reasons out;
  if (turnedOff(o.Protection.LockService, n.Protection.LockService)) {
    out.emplace_back("uninstall protection turned off");
  }
  append(out, weakerEgress(o, n));
  if (turnedOff(o.Hosts.Watch, n.Hosts.Watch)) {
    out.emplace_back(
        "the hosts file watch turned off, so an entry routing around Brisel would stop being "
        "reported");
  }
  if (turnedOff(o.Hosts.Revert, n.Hosts.Revert))
    out.emplace_back("hosts file entries are no longer removed");
  if (turnedOff(o.Filtering.DoHGuard, n.Filtering.DoHGuard)) {
    out.emplace_back("DoH resolver blocking turned off");
  }
  if (turnedOff(o.SafeSearch.Enabled, n.SafeSearch.Enabled))
    out.emplace_back("safe search turned off");
  if (youtubeLevel(n.SafeSearch.YouTube) < youtubeLevel(o.SafeSearch.YouTube)) {
    out.push_back(fmt::format("YouTube restriction relaxed from {} to {}", o.SafeSearch.YouTube,
                              n.SafeSearch.YouTube));
  }
  if (turnedOff(o.SystemDNS.Apply, n.SystemDNS.Apply))
    out.emplace_back("system DNS takeover turned off");
  return out;
}

// Step 25: what records the machine's activity.
Reasons weakerRecording(const Config& o, const Config& n) {
  struct Row {
    bool old_flag, new_flag;
    const char* reason;
  };
  const Row rows[] = {
      {o.Statistics.Enabled, n.Statistics.Enabled,
       "statistics turned off, so nothing records what was blocked"},
      {o.Statistics.QueryLog, n.Statistics.QueryLog,
       "the query log turned off, so bypass attempts stop being recorded"},
      {o.Statistics.Private, n.Statistics.Private,
       "the query log opened to every user on this machine"},
      {o.Usage.Apps, n.Usage.Apps,
       "application usage tracking turned off, so time spent stops being recorded"},
      {o.Usage.Sites, n.Usage.Sites,
       "website usage tracking turned off, so per-site activity stops being shown"},
  };
  Reasons out;
  for (const Row& r : rows) {
    if (turnedOff(r.old_flag, r.new_flag)) out.emplace_back(r.reason);
  }
  return out;
}

// Step 27: browser and page protections.
Reasons weakerBrowsers(const Config& o, const Config& n) {
  struct Row {
    bool old_flag, new_flag;
    const char* reason;
  };
  const Browsers& ob = o.Browsers;
  const Browsers& nb = n.Browsers;
  const Row rows[] = {
      {ob.LockDoH, nb.LockDoH,
       "browser DoH policy lockdown turned off, so browsers can resolve over their own encrypted "
       "connections again"},
      {ob.BlockIncognito, nb.BlockIncognito,
       "private browsing allowed again, so browsing stops being recorded"},
      {ob.LockProxy, nb.LockProxy,
       "browsers may set their own proxy again, and a standard account may change the Windows "
       "proxy, either of which sends both the connection and the name lookup somewhere Brisel "
       "cannot see"},
      {ob.BlockProxyExtensions, nb.BlockProxyExtensions,
       "VPN and proxy browser extensions allowed again"},
      {ob.BlockNotifications, nb.BlockNotifications,
       "websites may ask to show notifications again, which is how fake virus warnings reach the "
       "desktop"},
      {ob.SafeBrowsing, nb.SafeBrowsing,
       "the browsers' protection against dangerous sites and downloads can be switched off or "
       "clicked past again"},
      {o.PageFilter.Enabled, n.PageFilter.Enabled,
       "the page filter extension removed, so blocked advertisements leave their empty space "
       "behind again"},
      {o.WebFilter.Enabled, n.WebFilter.Enabled,
       "the web content filter turned off, so advertisements a site serves from its own address "
       "are no longer removed"},
      {o.WebFilter.Enabled && o.WebFilter.BlockQUIC, n.WebFilter.Enabled && n.WebFilter.BlockQUIC,
       "QUIC allowed again, so browsers can carry traffic over HTTP/3 where the web filter cannot "
       "see it"},
  };
  Reasons out;
  for (const Row& r : rows) {
    if (turnedOff(r.old_flag, r.new_flag)) out.emplace_back(r.reason);
  }
  return out;
}

// Step 29: sites let through a notification block that stays on.
Reasons weakerNotificationSites(const Config& o, const Config& n) {
  Reasons out;
  if (!o.Browsers.BlockNotifications || !n.Browsers.BlockNotifications) return out;
  for (const std::string& s : n.Browsers.NotificationSites) {
    if (!ListHolds(o.Browsers.NotificationSites, s))
      out.push_back("notifications allowed from " + s);
  }
  return out;
}

// Steps 32 to 36: what guards the settings themselves.
Reasons weakerGuards(const Config& o, const Config& n, Time now) {
  Reasons out;
  if (HasPassword(o.Protection) && !HasPassword(n.Protection)) {
    out.emplace_back("settings password removed");
  }
  append(out, weakerPartner(o, n));
  append(out, weakerHardMoment(o, n, now));
  if (n.Protection.UnblockDelay < o.Protection.UnblockDelay) {
    out.push_back(fmt::format("unblock delay shortened from {} to {}", o.Protection.UnblockDelay,
                              n.Protection.UnblockDelay));
  }
  append(out, weakerPauses(o.Protection.Pauses, n.Protection.Pauses));
  return out;
}

}  // namespace

std::vector<std::string> Weakens(const Config& o, const Config& n, Time now) {
  Reasons out = weakerFiltering(o, n, now);
  append(out, weakerBlocks(o, n));
  append(out, weakerLimits(o, n));
  append(out, weakerExtensions(o, n));
  append(out, weakerMachine(o, n));
  append(out, weakerTakeover(o, n));
  append(out, weakerUpstream(o, n));
  append(out, weakerLists(o, n));
  append(out, weakerRecording(o, n));
  append(out, slowerWatch(o, n));
  append(out, weakerBrowsers(o, n));
  append(out, weakerBrowserLock(o, n));
  append(out, weakerNotificationSites(o, n));
  append(out, weakerRemoteAccess(o, n));
  append(out, weakerFakeSite(o, n));
  append(out, weakerGuards(o, n, now));
  append(out, weakerSchedules(o, n));
  append(out, weakerPlans(o, n));
  return out;
}

std::vector<std::string> Weakens(const Config& o, const Config& n) {
  return Weakens(o, n, Time::Now());
}

bool Tightens(const Config& o, const Config& n, Time now) { return !Weakens(n, o, now).empty(); }

bool Tightens(const Config& o, const Config& n) { return Tightens(o, n, Time::Now()); }

bool HasPassword(const Protection& p) { return !p.PasswordHash.empty(); }

std::string orNone(std::string_view text) {
  if (TrimSpace(text).empty()) return "none";
  return Quote(text);
}

providers::Blocks upstreamBlocks(const Upstream& u) {
  if (!u.Custom.empty()) return {};
  auto p = providers::ByID(u.Provider);
  if (!p) return {};
  return p->Blocks;
}

}  // namespace brisel::config
