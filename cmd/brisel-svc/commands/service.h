// The service commands: -service install|uninstall|start|stop|restart|status
// on the Windows service "Brisel", and -predecessor check|replace for
// earlier installations that could hold port 53. Stopping, restarting and
// removing a protected service ask for the service password.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <string>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brisel::svc {

// -service: the action word compared exactly. Errors as the wrapper words
// them; the password gates give exit codes 3 and 4.
[[nodiscard]] Status runService(const Context& ctx, const RunOpts& o);
// -predecessor: check (exit 3 through a findings error when one could take
// port 53) or replace.
[[nodiscard]] Status runPredecessor(const Context& ctx, const std::string& action);
// The gate of commands that stop, remove or repair the service: the
// password of the machine settings (or of the last good copy), after
// printing serviceGate's note.
[[nodiscard]] Status requireServicePassword(const RunOpts& o);

// Whether the service "Brisel" is installed and running and settings_path
// is the machine settings file (cleaned, any letter case), so the service
// applies a saved change itself.
bool serviceWatches(const std::string& settings_path);
// Whether a command that saved settings_path should bring the machine in
// line itself: not when the running service will (said so), nor when this
// process is not elevated (said what to do instead).
bool applyHere(const std::string& settings_path);

}  // namespace brisel::svc
