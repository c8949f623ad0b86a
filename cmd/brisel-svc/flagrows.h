// The builders of the flag table's rows, and the table's topics, each kept
// in a file of its own (flagrows_<topic>.cpp) and joined by Flags() in the
// order the flags are documented. A row names its flag, options field,
// default and usage; a command's row also says what it runs and its rank
// among the commands of its phase, so adding a command is adding one row.
// Thread safety: pure functions; the table is built once, on first use.
#pragma once

#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cmd/brisel-svc/flags.h"

namespace brisel::svc::flagrows {

// A flag that only changes how a command or the engine behaves.
template <class T>
FlagDef option(std::string name, T RunOpts::*field, std::string dflt, std::string usage) {
  FlagDef f;
  f.name = std::move(name);
  f.field = field;
  f.defaultText = std::move(dflt);
  f.usage = std::move(usage);
  return f;
}

// One of the settings flags: when given, it overrides its settings key.
template <class T>
FlagDef setting(std::string name, T RunOpts::*field, std::string dflt, std::string usage) {
  FlagDef f = option(std::move(name), field, std::move(dflt), std::move(usage));
  f.settings = true;
  return f;
}

// A command's runner from a function of the context and the options, or of
// the options alone.
template <class F>
CommandRun runner(F run) {
  if constexpr (std::is_invocable_v<F, const Context&, const RunOpts&>) {
    return CommandRun(std::move(run));
  } else {
    return [run = std::move(run)](const Context&, const RunOpts& o) { return run(o); };
  }
}

// Runs a command that writes its report into a text, and prints the text
// whatever the outcome.
[[nodiscard]] Status printed(const std::function<Status(std::string*)>& run);

// A runner for a command that writes its report into a text (see printed).
// The command takes the context and the options, the options alone, or
// nothing, besides the text.
template <class F>
CommandRun reported(F run) {
  return [run = std::move(run)](const Context& ctx, const RunOpts& o) {
    return printed([&](std::string* out) -> Status {
      if constexpr (std::is_invocable_v<F, const Context&, const RunOpts&, std::string*>) {
        return run(ctx, o, out);
      } else if constexpr (std::is_invocable_v<F, const RunOpts&, std::string*>) {
        return run(o, out);
      } else {
        return run(out);
      }
    });
  };
}

// The command part of a row, of the phase and rank given.
inline CommandDef commandDef(CommandPhase phase, int rank, CommandRun run) {
  CommandDef c;
  c.phase = phase;
  c.rank = rank;
  c.run = std::move(run);
  return c;
}

// A command of dispatch with its rank (see CommandDef). Its flag has no
// default: a command counts as given only when its value is not zero.
template <class T, class F>
FlagDef command(int rank, std::string name, T RunOpts::*field, std::string usage, F run) {
  FlagDef f = option(std::move(name), field, "", std::move(usage));
  f.command = commandDef(CommandPhase::kDispatch, rank, runner(std::move(run)));
  return f;
}

// A command of dispatch that edits the settings file, and so runs under the
// settings lock.
template <class T, class F>
FlagDef editing(int rank, std::string name, T RunOpts::*field, std::string usage, F run) {
  FlagDef f = command(rank, std::move(name), field, std::move(usage), std::move(run));
  f.command->editsSettings = true;
  return f;
}

// A command that takes a duration, which must be positive; example is a
// value the refusal of any other shows.
inline FlagDef lasting(FlagDef f, std::string example) {
  f.command->example = std::move(example);
  return f;
}

// A flag whose value is a file or folder of this machine, given in either
// form: its Windows text is translated once, at parsing.
inline FlagDef located(FlagDef f) {
  f.path = true;
  return f;
}

// A listing: runs before anything else and ignores every other flag.
template <class F>
FlagDef listing(int rank, std::string name, bool RunOpts::*field, std::string usage, F run) {
  FlagDef f = option(std::move(name), field, "", std::move(usage));
  f.command = commandDef(CommandPhase::kListing, rank, runner(std::move(run)));
  return f;
}

// The rows of each part, in the order of the parts.
std::vector<FlagDef> joined(std::initializer_list<std::vector<FlagDef> (*)()> parts);

// The topics, in the order Flags() joins them.
std::vector<FlagDef> engineRows();      // upstream, listener, filtering, statistics
std::vector<FlagDef> systemRows();      // system DNS, egress, service, browser DoH policy
std::vector<FlagDef> settingsRows();    // settings file, plans, schedules, focus, sites, status
std::vector<FlagDef> protectionRows();  // password, partner, protection, HTTPS content filter
std::vector<FlagDef> blockRows();       // applications, browsers, extensions, folders
std::vector<FlagDef> diagnosticRows();  // diagnostics, listings and logging

}  // namespace brisel::svc::flagrows
