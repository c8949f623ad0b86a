// The program-blocking commands: -show-apps (what is blocked on this
// machine), -block-app and -unblock-app (edit the settings' program rules,
// then bring the machine in line where no running service will), and
// -restore-apps (every program block taken off), and whether a running
// service applies what a command saved.
// Thread safety: each command runs alone on the main thread; the shared
// functions keep no state.
#pragma once

#include <string>
#include <string_view>

#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/options.h"
#include "cmd/brisel-svc/parts/apps.h"
#include "internal/appblock/manager.h"
#include "internal/appset/appset.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/config.h"

namespace brisel::svc {

// Brings the machine in line with the saved settings' program blocks when
// no running service will: wantedNow, applied through applyWanted.
[[nodiscard]] Status applyAppsNow(const Context& ctx, const std::string& settings_path, const RunOpts& o,
                                  const config::Config& next);
// The rule -block-app adds. Errors: "no application given", ParseMethod's.
[[nodiscard]] Result<apprules::Rule> parseAppSpec(std::string_view spec, std::string_view methods);
// "no network" and/or "cannot launch", joined by ", ".
std::string methodList(const apprules::Rule& r);

// -show-apps, written into *out (also when it fails).
[[nodiscard]] Status runShowApps(const Context& ctx, const RunOpts& o, std::string* out);
[[nodiscard]] Status runBlockApp(const Context& ctx, const RunOpts& o);
[[nodiscard]] Status runUnblockApp(const Context& ctx, const RunOpts& o);
// Errors: the service password's (exit 3 or 4), "removing application
// blocks requires administrator rights", "removed {} block(s), then failed:
// <cause>".
[[nodiscard]] Status runRestoreApps(const Context& ctx, const RunOpts& o);

}  // namespace brisel::svc
