// The health checks one group at a time, and the single findings inside
// them, for health.cpp and the package's tests. Each takes what it judges
// (the stored settings or the settings in force, the time of the check)
// and reads the rest from the machine.
// Thread safety: as health.h: no state, reads only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/appblock/blocks.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/config/dnsfallback.h"
#include "internal/health/health.h"
#include "internal/uiapi/api.h"

namespace brisel::health {

// Makes the findings of one group: item(name, state, detail, fix, go).
struct GroupItems {
  std::string_view group;
  HealthItem operator()(std::string name, std::string_view state, std::string detail, std::string fix = {},
                        std::string go = {}) const {
    return {std::string(group), std::move(name), std::string(state), std::move(detail), std::move(fix), std::move(go)};
  }
};

// The programs' firewall block rules and every launch block on the machine,
// each read at most once a report (listing launch blocks walks the whole
// launch-options key; listing the firewall runs netsh) and shared by the
// findings that use them.
struct AppBlocks {
  Result<std::vector<std::string>> Network = std::vector<std::string>{};
  Result<std::vector<appblock::LaunchBlock>> Launch = std::vector<appblock::LaunchBlock>{};
};
// Reads what the settings' findings will look at; nothing when none will.
AppBlocks readAppBlocks(const Context& ctx, const config::Config& stored, const config::Config& in_force);

// --- Name resolution (resolver.cpp, lists.cpp).
std::vector<HealthItem> resolverHealth(const uiapi::API& api, const Context& ctx, const config::Config& stored,
                                       const uiapi::ServiceInfo& service, Time now);
HealthItem engineItem(const uiapi::ServiceInfo& s);
HealthItem takeoverItem(const config::Config& c);
HealthItem answerItem(const Context& ctx, const config::Config& c, bool starting);
HealthItem encryptionItem(const config::DNSFallback& f, Time now, const config::Config& c);
HealthItem filteringItem(const config::Config& c, Time now);
// The lists cache: "lists" in the machine data folder when that exists,
// else the per-user default.
Result<std::string> listCacheDir();
// Blocklists, counting only the lists the settings in force use;
// engine_runs says whether the engine is there to download missing ones.
HealthItem listsItem(const Result<std::string>& dir, const config::Config& in_force, Time now,
                     bool engine_runs = false);

// --- Browsers (browsers.cpp, webfilter.cpp), on the settings in force.
std::vector<HealthItem> browserHealth(const uiapi::API& api, const config::Config& f, const AppBlocks& found);
std::vector<HealthItem> policyItems(const config::Config& f);
HealthItem extensionItem(const uiapi::API& api, const config::Config& f);
HealthItem browserLockItem(const AppBlocks& found, const config::Config& f);
std::vector<HealthItem> webFilterItems(const config::Config& f);

// --- Programs, files and the network (machine.cpp, network.cpp).
std::vector<HealthItem> machineHealth(const uiapi::API& api, const Context& ctx, const config::Config& stored,
                                      const config::Config& in_force, const AppBlocks& found);
HealthItem appItem(const AppBlocks& found, const config::Config& c);
HealthItem pathItem(const uiapi::API& api, const config::Config& c);
HealthItem hostsItem(const uiapi::API& api, const config::Config& c);
HealthItem egressItem(const Context& ctx, const config::Config& c);
// Absent while remote-access stopping is off.
std::optional<HealthItem> remoteItem(const AppBlocks& found, const config::Config& f);

// --- The settings themselves (settings.cpp).
std::vector<HealthItem> settingsHealth(const uiapi::API& api, const config::Config& stored);
std::string settingsFix(std::string_view layer);
HealthItem queryLogItem(const uiapi::API& api, const config::Config& c);
// How many lookups the statistics did not record, and since when: a gap
// when any, off while statistics are off or nothing was recorded yet.
HealthItem recordingItem(const uiapi::API& api, const config::Config& c);

}  // namespace brisel::health
