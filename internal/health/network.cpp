// The "Programs, files and the network" group's network findings: the DNS
// egress lockdown's firewall rules and the launch blocks of remote-access
// programs; and the remote-access tool table for the Browsers screen.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "internal/apprules/apprules.h"
#include "internal/egress/egress.h"
#include "internal/health/checks.h"
#include "internal/netcfg/loopback.h"
#include "internal/netsh/netsh.h"
#include "internal/remoteaccess/remoteaccess.h"

namespace brisel::health {
namespace {

constexpr char kNeedsAdmin[] = "Reading the firewall needs administrator rights.";

constexpr GroupItems networkItem{kMachineGroup};

}  // namespace

HealthItem egressItem(const Context& ctx, const config::Config& c) {
  const char* name = "DNS to other resolvers";
  if (!c.Egress.Enabled) {
    return networkItem(name, kOff, "any program on this machine can ask any resolver it likes, which no blocklist here can see",
                "Turn on \u201cBlock DNS to everything but Brisel\u201d under Network. It needs the DNS takeover to be "
                "on first.",
                "network");
  }
  auto listed = netsh::RuleNames(ctx, egress::kRulePrefix);
  if (!listed) return networkItem(name, kUnknown, fmt::format("the firewall could not be read: {}", listed.error()), kNeedsAdmin);
  auto plan = egress::PlanFor(c);
  if (!plan) return networkItem(name, kUnknown, fmt::format("the lockdown could not be worked out: {}", plan.error()));
  const std::set<std::string> present(listed->begin(), listed->end());
  const auto missing = std::count_if(plan->Rules.begin(), plan->Rules.end(),
                                     [&](const egress::Rule& r) { return !present.contains(r.Name); });
  if (missing > 0) {
    // The engine lifts the lockdown while the adapters do not ask it, so a
    // missing rule then is by design, not a fault.
    if (auto cov = netcfg::LoopbackCoverage(); cov && !cov->V4) {
      return networkItem(name, kGap,
                  "lifted while this machine's DNS does not point at Brisel, since it would block the resolver the "
                  "machine is using; it comes back when Brisel takes DNS back",
                  "See \u201cThis machine's resolver\u201d above.");
    }
    return networkItem(name, kGap, fmt::format("{} of {} firewall rule(s) are missing", missing, plan->Rules.size()),
                "Restart the engine, or run elevated: brisel-svc -egress apply");
  }
  return networkItem(name, kEnforced,
              fmt::format("{} firewall rule(s) in place. What this does not cover: {}", plan->Rules.size(),
                          plan->Residual()));
}

std::optional<HealthItem> remoteItem(const AppBlocks& found, const config::Config& f) {
  if (!f.RemoteAccess.Block) return std::nullopt;
  const char* name = "Remote-access programs";
  const char* go = "browsers:lockdown";
  if (!found.Launch) return networkItem(name, kUnknown, fmt::format("the registry could not be read: {}", found.Launch.error()), "", go);
  std::set<std::string> launch;
  for (const auto& b : *found.Launch) launch.insert(apprules::NormalizeExe(b.Exe));
  const auto& allow = f.RemoteAccess.Allow;
  std::vector<std::string> missing;
  int stopped = 0;
  for (const remoteaccess::Tool& t : remoteaccess::Tools()) {
    if (std::find(allow.begin(), allow.end(), t.ID) != allow.end()) continue;
    stopped++;
    for (const std::string& exe : t.Exes) {
      if (!launch.contains(apprules::NormalizeExe(exe))) missing.push_back(exe);
    }
  }
  if (!missing.empty()) {
    return networkItem(name, kGap, "these are meant to be stopped from starting and are not: " + commaList(missing),
                "Restart the engine, which re-applies them on start.", go);
  }
  return networkItem(name, kEnforced, fmt::format("{} program(s) stopped from starting and their websites blocked", stopped),
              "", go);
}

std::vector<RemoteTool> RemoteTools() {
  std::vector<RemoteTool> out;
  for (const remoteaccess::Tool& t : remoteaccess::Tools()) out.push_back({t.ID, t.Name});
  return out;
}

}  // namespace brisel::health
