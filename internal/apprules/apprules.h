// Program blocking vocabulary: a rule names one program and how it is blocked
// (its network access through firewall rules, its start through the image
// debugger setting, or both), and Check decides whether the program may be
// blocked at all. Programs Windows needs and Brisel's own programs are never
// blocked; the tools needed to undo a block only once the caller confirms.
// Thread safety: pure functions over immutable tables; safe for concurrent use.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brisel::apprules {

// How a program is blocked: "network" (two firewall rules bound to its path)
// or "launch" (its Image File Execution Options entry). Held as its text.
using Method = std::string;
inline constexpr std::string_view kNetwork = "network";
inline constexpr std::string_view kLaunch = "launch";

// One program block, stored in the settings' apps.rules.
struct Rule {
  std::string Path{};              // "path", left out when empty: the full path
  std::string Exe{};               // "exe", always written: e.g. "game.exe"
  std::string Label{};             // "label", left out when empty
  std::vector<Method> Methods{};   // "methods", left out when empty: network only

  // The label when not empty, else Exe as stored.
  std::string Name() const;
  // With no methods, true for "network" only; otherwise whether Methods holds
  // m exactly.
  bool Has(std::string_view m) const;

  bool operator==(const Rule&) const = default;
};

// The program name every block, snapshot entry and firewall rule name uses:
// NormalizeExe(r.Exe), or NormalizeExe(r.Path) when that is empty.
std::string ruleName(const Rule& r);

// The rule's JSON object: keys in field order, empty ones left out (exe is
// always written).
Json ToJSON(const Rule& r);
// Reads a JSON object over *r: keys present replace the field, null and
// unknown keys are ignored. A value of the wrong type fails with
// "<key>: ..." naming the key; *r is then unspecified.
[[nodiscard]] Status FromJSON(const Json& j, Rule* r);

// The text trimmed and lower-cased, when it is "network" or "launch";
// otherwise "unknown method {:?}: want network or launch" quoting the text as
// given.
[[nodiscard]] Result<Method> ParseMethod(std::string_view text);

// The lower-case file name of a program name or path: trims white space
// (empty stays empty), strips double quotes at both ends, reads "/" as "\",
// drops a drive or volume prefix and trailing separators, keeps the last
// element ("." when nothing is left) and lower-cases it.
// C:\Program Files\Game\Game.EXE and "Game.exe" both give game.exe.
std::string NormalizeExe(std::string_view text);

// Whether the (normalised) name is on the never-block list or is one of
// Brisel's own programs.
bool IsCritical(std::string_view name);
// Whether the (normalised) name is a recovery tool (needs confirmation).
bool IsRecoveryTool(std::string_view name);

// The fixed lists, lower-case file names in their defined order.
std::span<const std::string_view> NeverBlock();     // 21 names
std::span<const std::string_view> OwnPrograms();    // 2 names
std::span<const std::string_view> RecoveryTools();  // 11 names

// A refusal of a program that may never be blocked. Carried as the detail of
// the Error that Check returns; find it with As<ErrCritical>(err).
struct ErrCritical {
  std::string Exe{};     // the normalised program name
  std::string Reason{};  // for people
  // "refusing to block <Exe>: <Reason>"
  std::string Message() const;
  // An Error with Message() as its text, of kind KindCritical, with this
  // record as its detail.
  Error ToError() const;
};

// A refusal of a recovery tool that may be blocked once confirmed. Found
// with As<ErrNeedsConfirmation>(err).
struct ErrNeedsConfirmation {
  std::string Exe{};  // the normalised program name
  // "blocking <Exe> would remove a tool needed to undo this; pass the
  // confirmation flag if that is really what you want"
  std::string Message() const;
  Error ToError() const;
};

// Error kinds of the two refusals, for Is(err, ...).
inline constexpr ErrorKind KindCritical{"refusing to block a critical program"};
inline constexpr ErrorKind KindNeedsConfirmation{"blocking a recovery tool needs confirmation"};

inline constexpr std::string_view kReasonWindows =
    "Windows needs it; blocking it makes the machine unusable";
inline constexpr std::string_view kReasonSelf =
    "it is Brisel itself, so blocking it would switch off the blocking";

// Whether the rule may be applied; the first refusal otherwise, in order:
//   1. no program name: "a rule needs an executable name or path";
//   2. not "*.exe" nor "system": "{:?} does not look like an executable name"
//      (quoting r.Exe as stored);
//   3. never-block list: ErrCritical with kReasonWindows;
//   4. own programs: ErrCritical with kReasonSelf;
//   5. a network block without a path: "<name>: a network block needs the
//      executable's full path, because a firewall rule is bound to a path";
//   6. a program name or path holding a double quote or a control character
//      (CheckArgumentText);
//   7. a recovery tool without confirm_recovery_tools: ErrNeedsConfirmation.
[[nodiscard]] Status Check(const Rule& r, bool confirm_recovery_tools);

// Whether the text holds a double quote or a control character.
bool UnsafeArgumentText(std::string_view text);
// The refusal of such a name ("{:?}: the program name holds a double quote
// or a control character") or path ("<name>: the path {:?} holds a double
// quote or a control character"); rule settings need no password to add, so
// neither may reach a netsh argument or a registry key name.
[[nodiscard]] Status CheckArgumentText(std::string_view name, std::string_view path);

}  // namespace brisel::apprules
