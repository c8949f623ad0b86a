// What the engine's program blocks and the program-blocking commands share:
// the launch-block command, the block manager over app-snapshot.json, the
// application of a wanted set, and the set the saved settings want now.
// Thread safety: the functions keep no state; callers apply one at a time.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/options.h"
#include "internal/appblock/manager.h"
#include "internal/appset/appset.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::svc {

// "\"<engine folder>\\brisel.exe\" -blocked-launch"; empty when the engine's
// own path cannot be found or the interface program is not beside it.
std::string launchNotifier();
// The manager with launchNotifier and appSnapshotPath (its error).
[[nodiscard]] Result<appblock::Manager> appManager(const RunOpts& o);
// Makes the machine's program blocks the wanted set (RestoreAll, logging
// what it removed, when the set is empty). The engine and the commands both
// apply through it.
[[nodiscard]] Status applyWanted(const Context& ctx, const RunOpts& o, const appblock::Wanted& w,
                                 std::vector<appblock::Skipped>* skipped);
// The blocks the saved settings want at now, as the engine would apply
// them: the enforced view, and the daily limits used up in limits.json
// beside the settings file.
appblock::Wanted wantedNow(const std::string& settings_path, const config::Config& saved, Time now);
// The programs (normalised names) the saved settings want launch-blocked at
// now by anything but the browser lock: the owner's own rules, plans, daily
// limits, remote-access tools. Taking the lock off leaves these.
std::set<std::string> launchBlocksBesidesTheLock(const std::string& settings_path, const config::Config& saved,
                                                 Time now);

}  // namespace brisel::svc
