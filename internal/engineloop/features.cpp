// The feature table. The order is the one order of the engine: taking over
// DNS first (the lockdown below needs the engine to be the resolver), the
// fake-site settings before the web filter that reads them, then the
// blocks of the machine. The events a row follows are those of the clock
// that change what it enforces: a pause lifts the program and folder
// blocks, a hard moment holds the uninstall protection, plans and daily
// limits add launch blocks.
#include "internal/engineloop/features.h"

#include "internal/base/log.h"
#include "internal/config/change.h"
#include "internal/engineloop/host.h"
#include "internal/engineloop/loops.h"

namespace brisel::engineloop {
namespace {

using config::Config;

// System DNS is taken over at start only: changing system_dns.apply needs a
// restart.
bool never(const Config&, const Config&) { return false; }

Status takeOverDNS(Loops&, Host& host, const Context& ctx, const FeatureStep& s) {
  if (s.next.SystemDNS.Apply) return host.TakeOverDNS(ctx);
  log::Info("system DNS not modified; set system_dns.apply or pass -apply-dns to become this machine's resolver");
  return Ok();
}

bool phishingChanged(const Config& o, const Config& n) { return config::PhishingChanged(o, n); }

Status applyPhishing(Loops& loops, Host&, const Context&, const FeatureStep& s) {
  loops.applyScam(s.next, s.enforced);
  if (s.starting()) return Ok();
  const config::Phishing& p = s.enforced.Phishing;
  log::Info("fake-site protection updated",
            {{"lookalikes_blocked", p.BlockLookalikes}, {"sign_in_warning", p.WarnLogins},
             {"scam_pages_stopped", p.StopScamPages}, {"new_sites_warned", p.WarnNewSites},
             {"own_sites", s.next.Phishing.Sites.size()}});
  return Ok();
}

bool serviceLockChanged(const Config& o, const Config& n) {
  return o.Protection.LockService != n.Protection.LockService;
}

Status applyServiceLock(Loops&, Host& host, const Context&, const FeatureStep& s) {
  host.ApplyServiceLock(s.enforced);
  return Ok();
}

bool webFilterChanged(const Config& o, const Config& n) { return !o.WebFilter.Same(n.WebFilter); }

Status applyWebFilter(Loops&, Host& host, const Context& ctx, const FeatureStep& s) {
  host.ApplyWebFilter(ctx, s.enforced, s.starting());
  return Ok();
}

bool logPrivacyChanged(const Config& o, const Config& n) { return o.Statistics.Private != n.Statistics.Private; }

Status applyLogPrivacy(Loops& loops, Host&, const Context&, const FeatureStep& s) {
  loops.applyLogPrivacy(s.next);
  return Ok();
}

// Only switching the watch on needs a baseline; switching it off leaves the
// baseline for the next time.
bool hostsWatchStarted(const Config& o, const Config& n) { return !o.Hosts.Watch && n.Hosts.Watch; }

Status baselineHosts(Loops&, Host& host, const Context&, const FeatureStep&) {
  host.BaselineHosts();
  return Ok();
}

bool egressChanged(const Config& o, const Config& n) { return config::EgressChanged(o, n); }

// The upstream follows the lockdown even when the lockdown fails; at start
// the resolver's own start set it.
Status applyEgress(Loops&, Host& host, const Context& ctx, const FeatureStep& s) {
  Status st = host.ApplyEgress(ctx);
  if (!s.starting()) host.ApplyUpstream(ctx);
  return st;
}

bool pathsChanged(const Config& o, const Config& n) { return config::PathsChanged(o, n); }

Status applyPaths(Loops&, Host& host, const Context&, const FeatureStep&) { return host.ApplyPaths(); }

// The program blocks hold the browser lock's launch blocks, the plans'
// programs and the remote-access tools besides the apps section.
bool appsChanged(const Config& o, const Config& n) {
  return config::AppsChanged(o, n) || config::LockChanged(o, n) || config::PlansChanged(o, n) ||
         config::RemoteAccessChanged(o, n);
}

Status applyApps(Loops&, Host& host, const Context& ctx, const FeatureStep&) { return host.ApplyApps(ctx); }

bool lockChanged(const Config& o, const Config& n) { return config::LockChanged(o, n); }

Status applyBrowserLock(Loops&, Host& host, const Context&, const FeatureStep& s) {
  host.ApplyBrowserLock(s.starting());
  return Ok();
}

bool extensionsChanged(const Config& o, const Config& n) { return config::ExtensionsChanged(o, n); }

Status applyExtensions(Loops&, Host& host, const Context&, const FeatureStep&) { return host.ApplyExtensions(); }

bool pageFilterChanged(const Config& o, const Config& n) { return o.PageFilter.Enabled != n.PageFilter.Enabled; }

Status applyPageFilter(Loops&, Host& host, const Context&, const FeatureStep&) { return host.ApplyPageFilter(); }

bool browserPolicyChanged(const Config& o, const Config& n) { return !o.BrowserPolicy().Same(n.BrowserPolicy()); }

Status applyBrowserPolicy(Loops&, Host& host, const Context&, const FeatureStep& s) {
  return host.ApplyBrowserPolicy(s.enforced);
}

const Feature kFeatures[] = {
    {"system DNS", never, takeOverDNS, 0, true},
    {"fake-site protection", phishingChanged, applyPhishing},
    {"uninstall protection", serviceLockChanged, applyServiceLock, kHardMoment},
    {"web filter", webFilterChanged, applyWebFilter},
    {"statistics privacy", logPrivacyChanged, applyLogPrivacy},
    {"hosts guard", hostsWatchStarted, baselineHosts},
    {"DNS egress lockdown", egressChanged, applyEgress, 0, false, "could not apply the DNS egress lockdown"},
    {"folder and file blocks", pathsChanged, applyPaths, kPause, false, "could not apply folder and file blocks"},
    {"application blocks", appsChanged, applyApps, kPause | kPlans | kLimits, false,
     "could not apply application blocks"},
    {"browser lock", lockChanged, applyBrowserLock},
    {"browser extensions", extensionsChanged, applyExtensions, 0, false, "could not apply browser extension policy"},
    {"page filter", pageFilterChanged, applyPageFilter, 0, false, "could not apply the page filter extension",
     "could not deploy the page filter extension; DNS filtering continues, but blocked advertisements will leave "
     "their empty space behind"},
    {"browser policy", browserPolicyChanged, applyBrowserPolicy, 0, false, "could not apply the browser policy",
     "could not apply the browser DoH policy, so browsers may resolve over their own encrypted connections and "
     "bypass every blocklist here; DNS filtering continues"},
};

}  // namespace

std::span<const Feature> Features() { return kFeatures; }

std::string_view EventName(Event e) {
  switch (e) {
    case kHardMoment: return "hard moment";
    case kPause: return "pause";
    case kPlans: return "blocking plans";
    case kFocus: return "focus session";
    case kLimits: return "daily limits";
  }
  return "";
}

}  // namespace brisel::engineloop
