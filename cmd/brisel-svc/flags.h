// The engine's flag table and its parser. Every flag is declared once, with
// its name, kind, default, usage text and the options field it sets; the
// table drives parsing, the defaults of the options record and the usage
// listing. Flags take one dash (two are accepted); a value follows after
// "=" or as the next argument (even when that begins with a dash); an
// on/off flag takes a value only after "=". Parsing stops at the first
// argument that is not a flag, or at "--".
// Thread safety: the table is immutable once built; Parse and Usage are
// pure functions of their arguments.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cmd/brisel-svc/options.h"
#include "internal/base/error.h"

namespace brisel::svc {

// The kind of a flag's value.
enum class FlagKind { Text, Bool, Int, Uint, Duration };

// The options field a flag sets; its type gives the flag's kind.
using FlagField = std::variant<std::string RunOpts::*, bool RunOpts::*, int64_t RunOpts::*,
                               uint16_t RunOpts::*, Duration RunOpts::*>;

struct FlagDef {
  std::string name;         // without dash
  FlagField field;
  std::string defaultText;  // the default as the usage shows it ("" for none)
  std::string usage;
  bool settings = false;    // one of the 27 settings flags

  FlagKind Kind() const;
};

// The table, in the order the flags are documented.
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

// Parses the arguments after the program name.
ParseOutcome Parse(const std::vector<std::string>& args);

// Sets one flag from its text on the record. Errors: the value's parse
// error (the message the parser complains with wraps it).
[[nodiscard]] Status SetFlag(const FlagDef& f, std::string_view value, RunOpts* o);

// "Usage of <program>:" and every flag in alphabetical order, each with its
// kind and, indented on the next line, its usage and default.
std::string Usage(std::string_view program);

}  // namespace brisel::svc
