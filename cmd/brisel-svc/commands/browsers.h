// The browser lock commands: -show-browsers (what the lock blocks, whether
// the launch blocks are in place, how each running browser is treated),
// -lock-browsers (a launch block on every browser Brisel cannot filter) and
// -unlock-browsers (those launch blocks taken off, behind the service
// password as -restore-apps is). Neither changing command edits the
// settings; a running engine follows browser_lock.enabled at its next
// change or restart, which the notes say.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <string>
#include <vector>

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"
#include "internal/browserlock/browserlock.h"
#include "internal/config/config.h"

namespace brisel::svc {

// The launch-block table of the blocked names, written into *out. Error:
// "reading the launch blocks: <cause>".
[[nodiscard]] Status printLaunchState(const std::vector<std::string>& blocked, std::string* out);
// The running-browser table of these processes under the settings.
std::string runningBrowsersTable(const std::vector<browserlock::Process>& procs, const config::Config& c);

// -show-browsers, written into *out (also when it fails). Errors: the
// settings', the launch blocks', the process listing's.
[[nodiscard]] Status runShowBrowsers(const RunOpts& o, std::string* out);
// Errors: "writing launch blocks requires administrator rights", the
// settings', BlockLaunch's.
[[nodiscard]] Status runLockBrowsers(const RunOpts& o);
// Errors: the service password's (exit 3 or 4), "removing launch blocks
// requires administrator rights", the settings', "reading the launch
// blocks: <cause>", UnblockLaunch's.
[[nodiscard]] Status runUnlockBrowsers(const RunOpts& o);

}  // namespace brisel::svc
