// Running the system's netsh: with a time limit of 30 seconds and no window,
// its failures turned into errors that carry netsh's own output; deleting a
// firewall rule by name (a missing rule is no failure, so removal can be
// repeated); listing the names of the outbound firewall rules that hold a
// prefix, whatever language netsh labels them in.
// Thread safety: no shared state; every call starts and waits for its own
// netsh process, so calls may run on any task at once. Callers that must not
// interleave their firewall changes serialise them themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace brisel::netsh {

// How long one netsh run may take before it is killed.
inline constexpr Duration kTimeLimit = Second * 30;

// Runs netsh (sysexe::Path("netsh")) with the arguments, each one argument
// of the command line. *output receives standard output and standard error
// together, in every case. Errors: netsh could not start; it exited with a
// status other than 0 ("exit status <n>"); it was killed at the time limit
// or when ctx ended ("killed: <ctx error>").
[[nodiscard]] Status Output(const Context& ctx, const std::vector<std::string>& args,
                            std::string* output);

// Output, and on failure the error "<run error>: <output trimmed>".
[[nodiscard]] Status Run(const Context& ctx, const std::vector<std::string>& args);

// Deletes the firewall rule of this name. No error when netsh succeeded or
// when its output holds "no rules match" in any letter case. Otherwise
// "deleting rule {:?}: <run error>: <output trimmed>".
[[nodiscard]] Status DeleteRule(const Context& ctx, std::string_view name);

// The names of the outbound rules that hold the prefix, in the order they
// first appear, each once (exact comparison). Error: "listing firewall
// rules: <run error>" (netsh's output not added).
[[nodiscard]] Result<std::vector<std::string>> RuleNames(const Context& ctx, std::string_view prefix);

// The parsing of RuleNames over a listing: for each line holding the prefix,
// the text from the prefix to the line's end, trimmed; empty and repeated
// names skipped.
std::vector<std::string> ParseRuleNames(std::string_view listing, std::string_view prefix);

}  // namespace brisel::netsh
