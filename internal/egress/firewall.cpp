// Writing, removing and listing the lockdown's firewall rules through netsh.
#include <algorithm>

#include "internal/base/log.h"
#include "internal/egress/egress.h"
#include "internal/netsh/netsh.h"

namespace brisel::egress {
namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::ranges::find(names, name) != names.end();
}

// Deletes the listed rules that are not to be kept; every deletion is tried.
Status removeExcept(const Context& ctx, const std::vector<std::string>& listed, const std::vector<std::string>& keep,
                    int* removed) {
  std::vector<Error> errs;
  for (const std::string& name : listed) {
    if (contains(keep, name)) continue;
    if (Status st = netsh::DeleteRule(ctx, name); !st) {
      errs.push_back(st.error());
      continue;
    }
    if (removed) ++*removed;
  }
  return JoinStatus(std::move(errs));
}

}  // namespace

std::vector<std::string> AddArgs(const Rule& r) {
  return {"advfirewall",        "firewall",         "add",
          "rule",               "name=" + r.Name,   "dir=out",
          "action=block",       "protocol=" + r.Protocol, "remoteport=" + r.RemotePort,
          "remoteip=" + r.RemoteIP, "enable=yes",   "profile=any"};
}

Result<std::vector<std::string>> Inspect(const Context& ctx) { return netsh::RuleNames(ctx, kRulePrefix); }

Status Remove(const Context& ctx, int* removed) {
  if (removed) *removed = 0;
  auto listed = Inspect(ctx);
  if (!listed) return Fail(listed.error());
  return removeExcept(ctx, *listed, {}, removed);
}

Status Apply(const Context& ctx, const Plan& plan) {
  // What stands in the firewall now decides what is deleted: netsh's
  // answer for a rule that is not there is worded in the machine's
  // display language, so it is never asked for one.
  auto listed = Inspect(ctx);
  if (!listed) return Fail(listed.error());
  std::vector<std::string> names;
  for (const Rule& r : plan.Rules) names.push_back(r.Name);
  if (Status st = removeExcept(ctx, *listed, names, nullptr); !st) return st;
  for (const Rule& r : plan.Rules) {
    // Each rule is replaced whole, so a changed address list takes effect.
    if (contains(*listed, r.Name)) {
      if (Status st = netsh::DeleteRule(ctx, r.Name); !st) return st;
    }
    if (Status st = netsh::Run(ctx, AddArgs(r)); !st) {
      return Fail(Wrapf(st.error(), "adding the rule for port {}/{}", r.RemotePort, r.Protocol));
    }
  }
  log::Info("DNS egress locked down", {{"rules", plan.Rules.size()}, {"still_reachable", PrefixList(plan.Reachable)}});
  return Ok();
}

Status AddMissing(const Context& ctx, const Plan& plan, int* added) {
  if (added) *added = 0;
  auto listed = Inspect(ctx);
  if (!listed) return Fail(listed.error());
  for (const Rule& r : plan.Rules) {
    if (contains(*listed, r.Name)) continue;
    if (Status st = netsh::Run(ctx, AddArgs(r)); !st) {
      return Fail(Wrapf(st.error(), "adding the rule for port {}/{}", r.RemotePort, r.Protocol));
    }
    if (added) ++*added;
  }
  return Ok();
}

}  // namespace brisel::egress
