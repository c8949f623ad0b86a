#include "cmd/brisel-svc/commands/egress.h"

#include "cmd/brisel-svc/commands/dnsstate.h"
#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/commands/service.h"
#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/parts/system_dns.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/text.h"
#include "internal/egress/egress.h"
#include "internal/netcfg/adapters.h"
#include "internal/platform/token.h"

namespace brisel::svc {
namespace {

// Beside an engine that holds this machine's DNS the lockdown is that
// engine's: the rules missing from it are put back, and none that stands is
// lifted or replaced, whatever settings this command read (-config names
// any file, and lifting a rule asks the password of -egress remove).
Status addMissing(const Context& ctx, const egress::Plan& plan, const DNSHolder& holder) {
  int added = 0;
  if (Status st = egress::AddMissing(ctx, plan, &added); !st) return st;
  const std::string who =
      holder.pid > 0 ? fmt::format("Another Brisel engine (process {})", holder.pid) : "Another Brisel engine";
  writeOut(fmt::format("Put back {} missing rule(s). {} is this machine's resolver and keeps its lockdown, so no rule "
                       "that stands was lifted or replaced.\n",
                       added, who));
  return Ok();
}

Status apply(const Context& ctx, const RunOpts& o, const config::Config& c) {
  if (!platform::IsElevated()) return Fail(Error("writing firewall rules requires administrator rights"));
  if (!c.Egress.Enabled) {
    return Fail(Error("egress.enabled is off in the settings; turn it on rather than applying rules the service will "
                      "remove"));
  }
  auto plan = egress::PlanFor(c);
  if (!plan) return Fail(plan.error());
  std::string record = o.snapshotPath;
  if (record.empty()) record = defaultSnapshotPath(o).value_or("");
  if (auto holder = runningDNSHolder(record)) return addMissing(ctx, *plan, *holder);
  // The rules block every resolver but Brisel's upstreams, the one this
  // machine asks now included when it is not Brisel.
  if (!dnsPointsHere()) {
    writeOut("Warning: this machine's DNS does not point at Brisel now, so these rules cut this machine's DNS until "
             "they are removed (brisel-svc -egress remove) or the engine takes DNS over.\n\n");
  }
  if (Status st = egress::Apply(ctx, *plan); !st) return st;
  writeOut(fmt::format("Applied {} rule(s).\n\nWhat this does not cover:\n  {}\n", plan->Rules.size(), plan->Residual()));
  return Ok();
}

Status remove(const Context& ctx, const RunOpts& o, const config::Config& c) {
  if (Status st = requireServicePassword(o); !st) return st;
  if (!platform::IsElevated()) return Fail(Error("removing firewall rules requires administrator rights"));
  int removed = 0;
  if (Status st = egress::Remove(ctx, &removed); !st) return st;
  std::string out = fmt::format("Removed {} DNS egress rule(s).\n", removed);
  if (c.Egress.Enabled) {
    out += "\nNote: egress.enabled is still on in the settings, so a running service will put them back.\n";
  }
  writeOut(out);
  return Ok();
}

}  // namespace

Status showEgress(const Context& ctx, const config::Config& c, std::string* out) {
  TableWriter t;
  t.Row(fmt::format("enabled\t{}", boolText(c.Egress.Enabled)));
  t.Row(fmt::format("block DNS-over-TLS\t{}", boolText(c.Egress.BlockDoT)));
  t.Row(fmt::format("block DNS-over-HTTPS by address\t{}", boolText(c.Egress.BlockKnownDoH)));
  t.Row(fmt::format("own network allowed\t{}", boolText(c.Egress.AllowLAN)));
  *out += t.String();
  auto names = egress::Inspect(ctx);
  if (!names) return Fail(names.error());
  *out += fmt::format("\nRules in the firewall: {}\n", names->size());
  for (const std::string& n : *names) *out += fmt::format("  {}\n", n);
  if (!c.Egress.Enabled) return Ok();
  auto plan = egress::PlanFor(c);
  if (!plan) return Fail(plan.error());
  *out += fmt::format("\nRules the settings ask for: {}\n", plan->Rules.size());
  for (const egress::Rule& r : plan->Rules) *out += fmt::format("  port {}/{} \u2014 {}\n", r.RemotePort, r.Protocol, r.Why);
  *out += fmt::format("\nWhat this does not cover:\n  {}\n", plan->Residual());
  return Ok();
}

Status runEgress(const Context& ctx, const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  const std::string& a = o.egressAction;
  if (a == "show") {
    std::string out;
    Status st = showEgress(ctx, loaded->Cfg, &out);
    writeOut(out);
    return st;
  }
  if (a == "apply") return apply(ctx, o, loaded->Cfg);
  if (a == "remove") return remove(ctx, o, loaded->Cfg);
  return Fail(Errorf("unknown -egress action {}: want show, apply or remove", Quote(a)));
}

}  // namespace brisel::svc
