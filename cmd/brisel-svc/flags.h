// The engine's flag table and its parser. Every flag is declared once, on
// one row, with its name, kind, default, usage text and the options field
// it sets, and, when the flag is a command, what it runs and where it
// stands among the other commands; the table drives parsing, the defaults
// of the options record, the usage listing and the choice of the command. Flags take one dash (two are accepted); a value follows after
// "=" or as the next argument (even when that begins with a dash); an
// on/off flag takes a value only after "=". Parsing stops at the first
// argument that is not a flag, or at "--".
// Thread safety: the table is immutable once built; Parse and Usage are
// pure functions of their arguments.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brisel::svc {

// The kind of a flag's value.
enum class FlagKind { Text, Bool, Int, Uint, Duration };

// The options field a flag sets; its type gives the flag's kind.
using FlagField = std::variant<std::string RunOpts::*, bool RunOpts::*, int64_t RunOpts::*,
                               uint16_t RunOpts::*, Duration RunOpts::*>;

// What a command runs: the one thing the command line asks for.
using CommandRun = std::function<Status(const Context&, const RunOpts&)>;

// When a command runs.
enum class CommandPhase {
  // Before the logger, the password file and everything else; every other
  // flag is ignored (the listings: -commands, -list, -list-groups).
  kListing,
  // Chosen by dispatch, after the logger and the password file.
  kDispatch,
};

// The command part of a flag row.
struct CommandDef {
  CommandPhase phase = CommandPhase::kDispatch;
  // Of two commands of one phase given together, the lower rank runs,
  // whatever order they were typed in. Ranks go in tens so a new command
  // slots in between two others without renumbering them.
  int rank = 0;
  // The command edits the settings file: it runs under the settings lock,
  // so commands run at once never lose each other's changes.
  bool editsSettings = false;
  CommandRun run;
  // For a command that takes a duration: a value the refusal shows when the
  // one given is not positive (zero would read as "not given" and start the
  // engine in the foreground instead).
  std::string example;
};

struct FlagDef {
  std::string name;         // without dash
  FlagField field;
  std::string defaultText;  // the default as the usage shows it ("" for none)
  std::string usage;
  bool settings = false;    // one of the 27 settings flags
  // A file or folder of this machine: Windows text is translated at parsing
  // into the path this build opens (see SetFlag).
  bool path = false;
  std::optional<CommandDef> command;  // set when the flag is a command

  FlagKind Kind() const;
  // Whether the record holds the flag as given: a text when not empty, a
  // number or duration when not zero, an on/off flag when on. A command
  // runs only when its flag holds.
  bool Given(const RunOpts& o) const;
};

// The table, grouped by topic in the order the flags are documented.
const std::vector<FlagDef>& Flags();
// The row for a name, or null.
const FlagDef* FindFlag(std::string_view name);

// The 27 settings flags, in the order -show-config and -service install
// name them.
const std::vector<std::string>& settingsFlags();

// The options record with every default of the table.
RunOpts DefaultOptions();

// How parsing ended.
struct ParseOutcome {
  enum Kind { kOk, kHelp, kError } kind = kOk;
  std::string complaint;  // for kError: "flag provided but not defined: -x"
  RunOpts opts;           // for kOk: the options, explicit_ filled
};

// Parses the arguments after the program name. A command given a duration
// that is not positive, or an empty text, is a complaint too: either would
// read as "not given" and start the engine in the command's place.
ParseOutcome Parse(const std::vector<std::string>& args);

// Sets one flag from its text on the record. A path flag's Windows text
// ("C:\Users\me\settings.json", "e1\settings.json") becomes the path this
// build opens, here and nowhere else, so every command and the engine mean
// the same file by it. Errors: the value's parse error, or for a path
// "<text> cannot be used as a path on this machine: <cause>" (the message
// the parser complains with wraps it).
[[nodiscard]] Status SetFlag(const FlagDef& f, std::string_view value, RunOpts* o);

// "Usage of <program>:" and every flag in alphabetical order, each with its
// kind and, indented on the next line, its usage and default.
std::string Usage(std::string_view program);

}  // namespace brisel::svc
