// The commands that manage the layers protecting the settings themselves:
// -set-password and -clear-password, the -show-protection report,
// -protect-settings, -show-pending, -has-password (exit 5 when a password
// is stored), and uninstall protection on and off (-lock-service,
// -unlock-service).
// Thread safety: each command runs alone on the main thread.
#pragma once

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"

namespace brisel::svc {

// -set-password (clear false) or -clear-password (clear true).
[[nodiscard]] Status runSetPassword(const RunOpts& o, bool clear);
[[nodiscard]] Status runShowProtection(const RunOpts& o);
// -protect-settings: takes the data folder back, printing "Put right: "
// for each repair and "Warning: " for each entry it could not put right
// (the rest still is), then restricts the folder and the settings file and
// reports them. Elevated, only the restriction's failure is an error.
[[nodiscard]] Status runProtectSettings(const RunOpts& o);
[[nodiscard]] Status runShowPending(const RunOpts& o);
[[nodiscard]] Status runHasPassword(const RunOpts& o);
[[nodiscard]] Status runLockService(const RunOpts& o);
[[nodiscard]] Status runUnlockService(const RunOpts& o);

}  // namespace brisel::svc
