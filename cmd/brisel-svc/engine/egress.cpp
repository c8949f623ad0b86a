// System DNS, the egress lockdown and the upstream record the handler
// reads (dns_feature.h): the lockdown stands only while this machine's DNS
// points at the engine, and names the owner allows go past the upstream's
// own filtering only when the lockdown lets its unfiltered sibling through.
#include "cmd/brisel-svc/parts/assembly.h"
#include "cmd/brisel-svc/parts/system_dns.h"
#include "cmd/brisel-svc/engine/dns_feature.h"
#include "internal/base/log.h"
#include "internal/egress/egress.h"
#include "internal/handler/policy.h"
#include "internal/netcfg/snapshot.h"
#include "internal/platform/desktop.h"
#include "internal/resolver/resolver.h"

namespace brisel::svc {

bool SystemDNSFeature::anotherEngineHoldsMark() const {
  auto path = snapshotPath();
  if (!path) return false;
  auto holder = runningDNSHolder(*path);
  return holder && holder->pid != static_cast<int64_t>(platform::CurrentProcessId());
}

Status SystemDNSFeature::ApplyEgress(const Context& ctx) {
  const config::Config c = hooks_.Settings();
  std::lock_guard lock(egressMu_);
  // The lockdown of an engine that holds this machine's DNS is that
  // engine's: one that took DNS meanwhile (while this one's failsafe had
  // handed it back) is neither stripped nor overwritten by this one.
  if (!Owns() && anotherEngineHoldsMark()) return Ok();
  if (c.Egress.Enabled && !Owns()) {
    liftLocked(ctx, "Brisel is not this machine's resolver yet", c);
    return Ok();
  }
  if (c.Egress.Enabled) {
    if (!hooks_.Elevated()) {
      log::Warn("the DNS egress lockdown needs administrator rights, so no firewall rules were written; the service "
                "applies them when it runs");
      return Ok();
    }
    auto plan = egress::PlanFor(c);
    if (!plan) return Fail(plan.error());
    if (Status st = egress::Apply(ctx, *plan); !st) return st;
    log::Info("what the DNS egress lockdown does not cover", {{"detail", plan->Residual()}});
    return Ok();
  }
  if (!hooks_.Elevated()) return Ok();
  int removed = 0;
  Status st = egress::Remove(ctx, &removed);
  if (removed > 0) log::Info("DNS egress lockdown removed", {{"rules", removed}});
  return st;
}

void SystemDNSFeature::LiftEgress(const Context& ctx, std::string_view reason, const config::Config& c) {
  std::lock_guard lock(egressMu_);
  liftLocked(ctx, reason, c);
}

void SystemDNSFeature::liftLocked(const Context& ctx, std::string_view reason, const config::Config& c) {
  if (!c.Egress.Enabled || !hooks_.Elevated()) return;
  if (anotherEngineHoldsMark()) {
    log::Info("the DNS egress lockdown stays: another Brisel engine is this machine's resolver", {{"why", reason}});
    return;
  }
  int removed = 0;
  if (Status st = egress::Remove(ctx, &removed); !st) {
    log::Error("could not lift the DNS egress lockdown, so this machine may not be able to look anything up until "
               "Brisel is its resolver again",
               {{"why", reason}, {"err", st.error()}, {"fix", "brisel-svc -egress remove (elevated)"}});
    return;
  }
  if (removed > 0) {
    log::Warn("DNS egress lockdown lifted while Brisel is not this machine's resolver; it comes back when Brisel is",
              {{"why", reason}, {"rules", removed}});
  }
}

void SystemDNSFeature::LiftAtStop(const Context& ctx, const config::Config& c) {
  if (egressKept_) return;  // another engine's lockdown, which this run did not write
  LiftEgress(ctx, "the engine is stopping", c);
}

void SystemDNSFeature::LiftAfterFailedStart() {
  // A console start that fails because another engine already serves this
  // machine (its port is taken) must not strip that engine's lockdown: that
  // would undo, without the service password, what -egress remove guards.
  // DNS that points here without this run having taken it is that
  // engine's, or a crashed run's, which the next start, or a failed
  // service start, hands back with the rules.
  liftUnlessHeld(Context::Background(), !Owns() && dnsPointsHere());
}

void SystemDNSFeature::liftUnlessHeld(const Context& ctx, bool held) {
  if (held) {
    egressKept_ = true;
    log::Info("the DNS egress lockdown stays: this machine's DNS points at Brisel, and this run did not take it over");
    return;
  }
  // Rules from this run or an earlier one would leave the machine unable to
  // resolve anything without the engine: they go whatever the settings say.
  config::Config c = hooks_.Settings();
  c.Egress.Enabled = true;
  LiftEgress(ctx, "the engine did not start", c);
}

bool SystemDNSFeature::anotherEngineHoldsDNS() const {
  if (Owns() || !dnsPointsHere()) return false;
  auto path = snapshotPath();
  if (!path) return true;
  auto s = netcfg::LoadSnapshot(*path);
  // With no record here, the engine the adapters point at keeps its own
  // elsewhere; a record that cannot be read tells the owner to set DNS back
  // by hand, which the rules would then block.
  if (!s) return Is(s.error(), netcfg::ErrNoSnapshot);
  return netcfg::HeldByRunningEngine(*path, *s);
}

void SystemDNSFeature::ApplyUpstream() {
  std::shared_ptr<resolver::Resolver> res = hooks_.Resolver();
  if (!res || !hooks_.Filtering()) return;  // filtering is off
  const config::Config c = hooks_.Settings();
  auto up = upstreamFromConfig(c);
  if (!up) return;
  handler::Upstream u;
  u.Name = up->Provider.Name;
  u.Filters = up->Provider.Filtered();
  const std::string blocks = up->Provider.Blocks.Summary();
  if (auto sib = res->Unfiltered()) {
    if (!egress::BlocksOtherResolvers(c.Egress, sib->Transport)) {
      u.Allowed = sib->Upstream;
      log::Info("allowed domains resolve past the upstream's own filtering",
                {{"provider", u.Name}, {"unfiltered", sib->Provider.Name}, {"address", sib->Address}});
    } else {
      log::Warn("the DNS egress lockdown blocks the unfiltered resolver, so allowed domains still go through the "
                "upstream's own filtering",
                {{"provider", u.Name}, {"blocks", blocks}, {"unfiltered", sib->Address}});
    }
  } else if (u.Filters) {
    log::Warn("the upstream resolver blocks on its own and has no unfiltered sibling, so allowing a domain it blocks "
              "does nothing",
              {{"provider", u.Name}, {"blocks", blocks}});
  }
  hooks_.SetUpstream(std::move(u));
}

}  // namespace brisel::svc
