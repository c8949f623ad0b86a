// The road from process start to process exit: the helper forms recognised
// before flag parsing, flag parsing, the listing commands, the logger, the
// password hand-over file, the choice of the one thing to do (the first
// command flag of a fixed order wins), the foreground engine, and the
// mapping of the outcome to an exit code.
// Thread safety: runs on the main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brisel::svc {

// One row of the dispatch table.
struct Command {
  std::string flag;                                  // "-pause"
  std::function<bool(const RunOpts&)> given;         // whether the row holds
  // What runs; empty for a command this build does not have yet (the row
  // then fails with "this build of brisel-svc does not have <flag> yet").
  std::function<Status(const Context&, const RunOpts&)> run;
};

// The 67 rows, in their order.
const std::vector<Command>& Commands();

// The first row whose condition holds, or null (the foreground engine).
const Command* chooseCommand(const RunOpts& o);

// Runs the one thing the command line asks for, under the signal context.
[[nodiscard]] Status dispatch(const RunOpts& o);

// The whole program: returns the process exit code.
int Main(const std::vector<std::string>& argv);

}  // namespace brisel::svc
