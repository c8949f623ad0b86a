// The "Programs, files and the network" group's program, folder and hosts
// file findings: what the settings block, compared with the firewall, the
// launch blocks, the access lists and the hosts file as they are now.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "internal/apprules/apprules.h"
#include "internal/appblock/blocks.h"
#include "internal/base/file.h"
#include "internal/health/checks.h"
#include "internal/hostsguard/hostsguard.h"
#include "internal/layout/layout.h"
#include "internal/pathblock/machine.h"
#include "internal/pathblock/manager.h"
#include "internal/platform/folders.h"

namespace brisel::health {
namespace {

constexpr char kReapply[] = "Restart the engine, which re-applies them on start.";

constexpr char kRefusedPaths[] =
    "The engine applies none of the folder blocks while one of them is refused: remove it, or correct its path, "
    "under Files.";

constexpr GroupItems machineItem{kMachineGroup};

// The configured paths with no block recorded for them, each refused one
// with the reason the engine refuses it.
struct Unrecorded {
  std::vector<std::string> paths;
  bool refused = false;
  bool empty() const { return paths.empty(); }
};

Unrecorded unrecordedPaths(const std::vector<pathrules::Rule>& rules, const std::vector<pathblock::State>& states) {
  Unrecorded out;
  for (const pathrules::Rule& r : rules) {
    if (std::ranges::any_of(states, [&](const pathblock::State& s) { return pathrules::eq(s.Path, r.Path); })) continue;
    Status st = pathblock::Check(r.Path);
    const pathrules::ErrRefused* why = st ? nullptr : As<pathrules::ErrRefused>(st.error());
    out.refused = out.refused || why;
    out.paths.push_back(why ? fmt::format("{} (refused: {})", r.Path, why->Reason) : r.Path);
  }
  return out;
}

}  // namespace

AppBlocks readAppBlocks(const Context& ctx, const config::Config& stored, const config::Config& in_force) {
  AppBlocks out;
  const bool apps = stored.Apps.Enabled && !stored.Apps.Rules.empty();
  if (apps) out.Network = appblock::ListRules(ctx);
  if (apps || in_force.RemoteAccess.Block || in_force.Lock.Enabled) out.Launch = appblock::ListLaunchBlocks();
  return out;
}

HealthItem appItem(const AppBlocks& found, const config::Config& c) {
  const char* name = "Blocked programs";
  if (!c.Apps.Enabled || c.Apps.Rules.empty()) return machineItem(name, kOff, "none blocked", "", "apps");
  if (!found.Network || !found.Launch) {
    return machineItem(name, kUnknown,
                fmt::format("the firewall and registry could not be read: {}",
                            !found.Network ? found.Network.error() : found.Launch.error()),
                "Reading the firewall needs administrator rights.");
  }
  std::set<std::string> network, launch;
  for (const std::string& n : *found.Network) network.insert(apprules::NormalizeExe(n));
  // Any launch block counts, whoever set it: the program cannot start.
  for (const auto& b : *found.Launch) launch.insert(apprules::NormalizeExe(b.Exe));
  std::vector<std::string> missing;
  for (const apprules::Rule& r : c.Apps.Rules) {
    const std::string exe = apprules::NormalizeExe(r.Exe);
    const std::vector<apprules::Method> methods =
        r.Methods.empty() ? std::vector<apprules::Method>{"network"} : r.Methods;
    for (const apprules::Method& m : methods) {
      if (m == "launch" && !launch.contains(exe)) missing.push_back(exe + " (launch)");
      if (m == "network" && !network.contains(exe)) missing.push_back(exe + " (network)");
    }
  }
  if (!missing.empty()) {
    return machineItem(name, kGap, "these blocks are configured and not in place: " + commaList(missing), kReapply);
  }
  return machineItem(name, kEnforced, fmt::format("{} program(s) blocked, and every block is in place", c.Apps.Rules.size()));
}

HealthItem pathItem(const uiapi::API& api, const config::Config& c) {
  const char* name = "Blocked folders and files";
  if (!c.Paths.Enabled || c.Paths.Rules.empty()) return machineItem(name, kOff, "none blocked", "", "files");
  const std::string record = api.EngineRecord(layout::File::kPathSnapshot);
  auto states = pathblock::Manager(record).Inspect();
  if (!states) return machineItem(name, kUnknown, fmt::format("the access lists could not be read: {}", states.error()));
  if (auto absent = unrecordedPaths(c.Paths.Rules, *states); !absent.empty()) {
    return machineItem(name, kGap, "blocked in the settings but not on disk: " + commaList(absent.paths),
                       absent.refused ? kRefusedPaths : kReapply, absent.refused ? "files" : "");
  }
  std::vector<std::string> undenied;
  size_t moved = 0;
  for (const pathblock::State& s : *states) {
    if (s.Missing || s.Replaced) {
      moved++;
    } else if (!s.Denied) {
      undenied.push_back(s.Path);
    }
  }
  if (!undenied.empty()) return machineItem(name, kGap, "blocked in the settings but not on disk: " + commaList(undenied), kReapply);
  if (moved > 0) {
    return machineItem(name, kEnforced,
                fmt::format("{} block(s) in place; {} blocked folder(s) are no longer at their path",
                            states->size() - moved, moved));
  }
  return machineItem(name, kEnforced, fmt::format("{} block(s) in place", states->size()));
}

HealthItem hostsItem(const uiapi::API& api, const config::Config& c) {
  const char* name = "The hosts file";
  if (!c.Hosts.Watch) {
    return machineItem(name, kOff, "not being watched, so an entry there routing around Brisel would not be reported",
                "Turn on the hosts file watch under Network.", "network");
  }
  auto baseline = hostsguard::LoadSnapshot(hostsguard::SnapshotPath(api.SettingsPath()));
  if (!baseline && Is(baseline.error(), hostsguard::ErrNoBaseline)) {
    return machineItem(name, kUnknown, "no baseline has been recorded yet, so there is nothing to compare the file against",
                "Start the engine; it records one on its first run.");
  }
  if (!baseline) return machineItem(name, kUnknown, fmt::format("the baseline could not be read: {}", baseline.error()));
  auto path = hostsguard::Path();
  if (!path) return machineItem(name, kUnknown, fmt::format("the hosts file could not be read: {}", path.error()));
  auto state = hostsguard::Inspect(*path, *baseline);
  if (!state) return machineItem(name, kUnknown, fmt::format("the hosts file could not be read: {}", state.error()));
  if (!state->Redirects.empty()) {
    std::vector<std::string> pairs, hosts;
    for (const auto& e : state->Redirects) {
      pairs.push_back(e.Host + " -> " + e.Addr);
      hosts.push_back(e.Host);
    }
    HealthItem it = machineItem(name, kGap,
                "these names are pointed at real addresses in the hosts file, and Windows answers them before Brisel "
                "is asked: " + commaList(pairs),
                "Remove them from " + platform::ToWindowsPath(*path) +
                    ", or turn on \u201cRemove entries that point a name at a real address\u201d under Network.");
    it.Names = std::move(hosts);
    return it;
  }
  if (!state->Added.empty()) {
    return machineItem(name, kEnforced,
                fmt::format("{} entr(ies) added since Brisel first read it, none of which points anywhere that could "
                            "serve a page",
                            state->Added.size()));
  }
  return machineItem(name, kEnforced, "unchanged since Brisel first read it");
}

std::vector<HealthItem> machineHealth(const uiapi::API& api, const Context& ctx, const config::Config& stored,
                                      const config::Config& in_force, const AppBlocks& found) {
  std::vector<HealthItem> out{appItem(found, stored), pathItem(api, stored), hostsItem(api, stored),
                              egressItem(ctx, stored)};
  if (auto remote = remoteItem(found, in_force)) out.push_back(std::move(*remote));
  return out;
}

}  // namespace brisel::health
