#include "internal/config/change.h"

#include "internal/apprules/apprules.h"
#include "internal/config/plans.h"
#include "internal/config/schedules.h"
#include "internal/config/weaken.h"
#include "internal/pathrules/pathrules.h"

namespace brisel::config {

Change NewChange(const Config& old_cfg, const Config& new_cfg, Time now) {
  Change ch;
  ch.Old = old_cfg;
  ch.New = new_cfg;
  ch.RestartRequired = RestartRequired(old_cfg, new_cfg);
  ch.FilteringChanged = FilteringChanged(old_cfg, new_cfg);
  ch.UserRulesChanged = UserRulesChanged(old_cfg, new_cfg);
  ch.SchedulesChanged = SchedulesChanged(old_cfg, new_cfg);
  ch.Weakens = Weakens(old_cfg, new_cfg, now);
  return ch;
}

bool FilteringChanged(const Config& o, const Config& n) {
  if (EffectiveGroups(o) != EffectiveGroups(n)) return true;
  const Filtering& of = o.Filtering;
  const Filtering& nf = n.Filtering;
  if (of.Groups != nf.Groups) return true;
  if (of.CustomLists != nf.CustomLists) return true;
  if (of.DoHGuard != nf.DoHGuard) return true;
  if (planSitesChanged(o, n)) return true;
  return o.RemoteAccess.Domains() != n.RemoteAccess.Domains();
}

bool UserRulesChanged(const Config& o, const Config& n) {
  // Times compare as instants: an until rewritten in another zone is the
  // same allowance.
  return o.Filtering.Block != n.Filtering.Block || o.Filtering.Allow != n.Filtering.Allow ||
         o.Filtering.AllowFor != n.Filtering.AllowFor;
}

bool FakeSiteChanged(const Config& o, const Config& n) {
  const FakeSite& a = o.FakeSite;
  const FakeSite& b = n.FakeSite;
  return a.BlockLookalikes != b.BlockLookalikes || a.WarnLogins != b.WarnLogins ||
         a.StopScamPages != b.StopScamPages || a.NewSiteAge() != b.NewSiteAge() ||
         a.AllowPastedCommands != b.AllowPastedCommands || a.AllowRebinding != b.AllowRebinding ||
         a.Sites != b.Sites;
}

bool RemoteAccessChanged(const Config& o, const Config& n) {
  return o.RemoteAccess.Block != n.RemoteAccess.Block ||
         o.RemoteAccess.Allow != n.RemoteAccess.Allow;
}

bool ContentFilterChanged(const Config& o, const Config& n) {
  return !o.WebFilter.Same(n.WebFilter) || o.PageFilter.Enabled != n.PageFilter.Enabled;
}

bool ProtectionChanged(const Config& o, const Config& n) {
  const Protection& a = o.Protection;
  const Protection& b = n.Protection;
  // Its times as stored: the same instant written with another offset is
  // a change to the file, though no other comparison sees it.
  return a.PasswordHash != b.PasswordHash || a.LockService != b.LockService ||
         a.UnblockDelay != b.UnblockDelay || a.Partner.Name != b.Partner.Name ||
         a.Partner.Key != b.Partner.Key || !a.Partner.Added.SameAs(b.Partner.Added) ||
         !a.HardMomentUntil.SameAs(b.HardMomentUntil) || a.Pauses.PerDay != b.Pauses.PerDay ||
         a.Pauses.MaxMinutes != b.Pauses.MaxMinutes;
}

bool AppsChanged(const Config& o, const Config& n) {
  const AppBlocking& a = o.Apps;
  const AppBlocking& b = n.Apps;
  if (a.Enabled != b.Enabled || a.ConfirmRecoveryTools != b.ConfirmRecoveryTools) return true;
  if (a.Rules.size() != b.Rules.size()) return true;
  for (size_t i = 0; i < a.Rules.size(); ++i) {
    const apprules::Rule& x = a.Rules[i];
    const apprules::Rule& y = b.Rules[i];
    if (apprules::NormalizeExe(x.Exe) != apprules::NormalizeExe(y.Exe)) return true;
    if (x.Path != y.Path || x.Methods != y.Methods) return true;
  }
  return false;
}

namespace {

// Two block paths name one folder: equal normal forms without regard to case
// (two empty paths are equal too).
bool samePath(const std::string& a, const std::string& b) {
  if (pathrules::Normalize(a) == pathrules::Normalize(b)) return true;
  return pathrules::eq(a, b);
}

}  // namespace

bool PathsChanged(const Config& o, const Config& n) {
  const PathBlocking& a = o.Paths;
  const PathBlocking& b = n.Paths;
  if (a.Enabled != b.Enabled || a.Rules.size() != b.Rules.size()) return true;
  for (size_t i = 0; i < a.Rules.size(); ++i) {
    if (!samePath(a.Rules[i].Path, b.Rules[i].Path)) return true;
    if (a.Rules[i].Who() != b.Rules[i].Who()) return true;
  }
  return false;
}

bool EgressChanged(const Config& o, const Config& n) {
  const Egress& a = o.Egress;
  const Egress& b = n.Egress;
  return a.Enabled != b.Enabled || a.AllowLAN != b.AllowLAN || a.BlockDoT != b.BlockDoT ||
         a.BlockKnownDoH != b.BlockKnownDoH || a.Allow != b.Allow;
}

bool LockChanged(const Config& o, const Config& n) {
  return o.Lock.Enabled != n.Lock.Enabled || o.Lock.SweepInterval != n.Lock.SweepInterval ||
         o.Lock.Allow != n.Lock.Allow;
}

bool ExtensionsChanged(const Config& o, const Config& n) {
  return o.Extensions.Enabled != n.Extensions.Enabled ||
         o.Extensions.WatchInterval != n.Extensions.WatchInterval ||
         o.Extensions.Rules != n.Extensions.Rules;
}

bool upstreamChanged(const Upstream& a, const Upstream& b) {
  return a.Provider != b.Provider || a.Transport != b.Transport || a.Custom != b.Custom ||
         a.Timeout != b.Timeout || a.NoFallback != b.NoFallback || a.Bootstrap != b.Bootstrap;
}

std::vector<std::string> RestartRequired(const Config& o, const Config& n) {
  struct Key {
    const char* path;
    bool changed;
  };
  const Key keys[] = {
      {"listener.address", o.Listener.Address != n.Listener.Address},
      {"listener.port", o.Listener.Port != n.Listener.Port},
      {"listener.cache_size_bytes", o.Listener.CacheSizeBytes != n.Listener.CacheSizeBytes},
      {"upstream", upstreamChanged(o.Upstream, n.Upstream)},
      {"statistics.enabled", o.Statistics.Enabled != n.Statistics.Enabled},
      {"statistics.query_log", o.Statistics.QueryLog != n.Statistics.QueryLog},
      {"statistics.retention", o.Statistics.Retention != n.Statistics.Retention},
      {"statistics.max_rows", o.Statistics.MaxRows != n.Statistics.MaxRows},
      {"system_dns.apply", o.SystemDNS.Apply != n.SystemDNS.Apply},
      {"system_dns.adapters", o.SystemDNS.Adapters != n.SystemDNS.Adapters},
      {"filtering.enabled", o.Filtering.Enabled != n.Filtering.Enabled},
  };
  std::vector<std::string> out;
  for (const Key& k : keys) {
    if (k.changed) out.emplace_back(k.path);
  }
  return out;
}

bool HotApplicable(const Config& o, const Config& n) { return RestartRequired(o, n).empty(); }

}  // namespace brisel::config
