// The road from process start to process exit: the helper forms recognised
// before flag parsing, flag parsing, the listing commands, the logger, the
// password hand-over file, the choice of the one thing to do (of the
// command flags given, the one of the lowest rank wins; the commands are
// rows of the flag table), the foreground engine, and the mapping of the
// outcome to an exit code.
// Thread safety: runs on the main thread.
#pragma once

#include <string>
#include <vector>

#include "cmd/brisel-svc/flags.h"
#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brisel::svc {

// The rows of the flag table that are commands of the phase, by rank.
const std::vector<const FlagDef*>& Commands(CommandPhase phase = CommandPhase::kDispatch);

// The command of the phase that the record gives, of the lowest rank, or
// null (for dispatch: the foreground engine).
const FlagDef* chooseCommand(const RunOpts& o, CommandPhase phase = CommandPhase::kDispatch);

// Runs a chosen command with the record; a command that edits the settings
// file runs under the settings lock.
[[nodiscard]] Status runCommand(const FlagDef& f, const Context& ctx, const RunOpts& o);

// Runs the one thing the command line asks for, under the signal context.
[[nodiscard]] Status dispatch(const RunOpts& o);

// The whole program: returns the process exit code.
int Main(const std::vector<std::string>& argv);

}  // namespace brisel::svc
