// The program-blocking commands: -show-apps (what is blocked on this
// machine), -block-app and -unblock-app (edit the settings' program rules,
// then bring the machine in line where no running service will), and
// -restore-apps (every program block taken off). Also the parts the
// engine's own program enforcement shares: where app-snapshot.json lives,
// the launch-block command, the block manager, and whether a running
// service applies what a command saved.
// Thread safety: each command runs alone on the main thread; the shared
// functions keep no state.
#pragma once

#include <string>
#include <string_view>

#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/options.h"
#include "internal/appblock/manager.h"
#include "internal/appset/appset.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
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
// Brings the machine in line with the saved settings' program blocks when
// no running service will: wantedNow, applied through applyWanted.
[[nodiscard]] Status applyAppsNow(const Context& ctx, const std::string& settings_path, const RunOpts& o,
                                  const config::Config& next);
// The rule -block-app adds. Errors: "no application given", ParseMethod's.
[[nodiscard]] Result<appblock::Rule> parseAppSpec(std::string_view spec, std::string_view methods);
// "no network" and/or "cannot launch", joined by ", ".
std::string methodList(const appblock::Rule& r);

// -show-apps, written into *out (also when it fails).
[[nodiscard]] Status runShowApps(const Context& ctx, const RunOpts& o, std::string* out);
[[nodiscard]] Status runBlockApp(const Context& ctx, const RunOpts& o);
[[nodiscard]] Status runUnblockApp(const Context& ctx, const RunOpts& o);
// Errors: the service password's (exit 3 or 4), "removing application
// blocks requires administrator rights", "removed {} block(s), then failed:
// <cause>".
[[nodiscard]] Status runRestoreApps(const Context& ctx, const RunOpts& o);

}  // namespace brisel::svc
