// The two Windows means of blocking a program, each marked so that Brisel
// finds and removes only what it made: a network block is two firewall rules
// ("Brisel: <exe> (out)" and "(in)") bound to the program's path, added
// through netsh; a launch block is the program's Image File Execution
// Options entry whose Debugger starts another command, marked by
// BriselBlocked = 1. A launch block keeps what another tool had in the entry:
// the earlier Debugger is handed to the caller to record and is put back on
// removal, and only the values Brisel wrote (and a key it created) go.
// Thread safety: no state and no locks; callers run one change at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brisel::appblock {

// The prefix of every firewall rule name of a network block.
inline constexpr std::string_view kRulePrefix = "Brisel: ";
// Where launch entries live, below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kIfeoKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
// The marker value and the debugger value of a launch entry.
inline constexpr std::string_view kMarkerValue = "BriselBlocked";
inline constexpr std::string_view kDebuggerValue = "Debugger";
// The debugger written when the caller gives no launch command: a quoted
// name of no program, so the blocked program simply does not start.
inline constexpr std::string_view kNoLaunchCommand = "\"brisel-blocked-this-program\"";

// "the launch block was not created by Brisel": the entry has no
// BriselBlocked = 1, so it belongs to someone else and is left alone.
inline constexpr ErrorKind ErrNotOurs{"the launch block was not created by Brisel"};

// "Brisel: <exe> (<dir>)", dir "out" or "in".
std::string FirewallRuleName(std::string_view exe, std::string_view dir);
// The netsh arguments that add one rule of a network block, in order.
std::vector<std::string> AddRuleArgs(std::string_view exe, std::string_view dir, std::string_view path);

// Puts both firewall rules of the program in place (out, then in), each
// replacing a rule of the same name. Errors: the path refused by
// CheckArgumentText (nothing run); "adding the {out|in}bound rule for <exe>:
// <netsh error>" (no inbound add after a failed outbound one).
[[nodiscard]] Status BlockNetwork(const Context& ctx, std::string_view exe, std::string_view path);
// Deletes both rules (both always tried; a missing rule is no failure); the
// first failure is returned.
[[nodiscard]] Status UnblockNetwork(const Context& ctx, std::string_view exe);
// The programs with an outbound "Brisel: " rule, in order of first
// appearance. Error: "listing firewall rules: <run error>".
[[nodiscard]] Result<std::vector<std::string>> ListRules(const Context& ctx);
// The parsing of ListRules over a netsh listing.
std::vector<std::string> ParseRuleListing(std::string_view listing);

// One entry under Image File Execution Options that has a debugger.
struct LaunchBlock {
  std::string Exe{};       // "exe": the key name, lower-cased
  std::string Debugger{};  // "debugger": as read
  bool Ours = false;       // "ours": BriselBlocked reads as 1
  bool operator==(const LaunchBlock&) const = default;
};
Json ToJSON(const LaunchBlock& b);

// What a program's entry held before Brisel first blocked it: whether the
// key had to be made, and the earlier Debugger with its type.
struct LaunchPrior {
  std::string Exe{};                     // "exe": the program name
  bool Created = false;                  // "created", left out when false
  std::optional<std::string> Debugger{}; // "debugger", left out when none
  bool Expand = false;                   // "expand", left out when false: REG_EXPAND_SZ
  bool operator==(const LaunchPrior&) const = default;
};
Json ToJSON(const LaunchPrior& p);
[[nodiscard]] Status FromJSON(const Json& j, LaunchPrior* p);

// The state of a program's entry now. Ours: the marker reads 1; when it
// does not, the prior to record before blocking it.
struct LaunchEntry {
  bool Ours = false;
  LaunchPrior Prior{};
};
// Errors: "reading the launch-options key for <exe>: <cause>".
[[nodiscard]] Result<LaunchEntry> ReadLaunchEntry(std::string_view exe);

// Places or renews the launch block: the marker first, then the debugger
// (command, or kNoLaunchCommand when empty); a failed debugger write takes
// the marker back (and a key it created), so nothing unmarked stays behind.
// Errors: "no executable given"; ErrCritical ("it is on the never-block
// list"); a name refused by CheckArgumentText; "opening the launch-options
// key for <exe> (are you elevated?): <cause>"; "marking the entry for <exe>
// as ours: <cause>"; "setting the debugger for <exe>: <cause>".
[[nodiscard]] Status BlockLaunch(std::string_view exe, std::string_view command);
// Removes the program's launch block when it is marked as Brisel's: puts the
// prior Debugger back (or deletes Debugger), deletes the marker, and deletes
// the key when Brisel created it (or, without a prior, when nothing is left
// in it). No entry is success. Errors: "<exe>: " + ErrNotOurs; "opening the
// launch-options key for <exe>: <cause>"; "removing the launch block for
// <exe>: <cause>".
[[nodiscard]] Status UnblockLaunch(std::string_view exe, const LaunchPrior* prior = nullptr);
// Every entry that has a non-blank string Debugger, Brisel's and others'.
// Errors: "opening Image File Execution Options: <cause>", "listing launch
// options: <cause>".
[[nodiscard]] Result<std::vector<LaunchBlock>> ListLaunchBlocks();

}  // namespace brisel::appblock
