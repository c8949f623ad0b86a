// The settings commands: -show-config prints the settings the engine would
// run with (the file with the settings flags applied) and whether they are
// valid; -save-config saves them, asking the password or partner's code
// when that weakens protection.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <set>
#include <string>

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"

namespace brisel::svc {

[[nodiscard]] Status runShowConfig(const std::set<std::string>& explicit_, const RunOpts& o);
[[nodiscard]] Status runSaveConfig(const std::set<std::string>& explicit_, const RunOpts& o);

}  // namespace brisel::svc
