// The owner's own website rules: one line of text becomes a Rule (an exact
// host, a domain with everything under it, or a regular expression), with
// messages for people when a DNS filter cannot honour the line (it only
// ever sees a host name, never a path, a title or a protocol). The parsed
// block and allow lists form the user tier that the filter consults first.
// Thread safety: a Rule and a built UserTier are immutable; safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/decision/action.h"
#include "internal/base/hashing.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace brisel::filter {

class RegexIndex;

// List numbers and names of the owner's own lists.
inline constexpr int64_t kUserBlockList = 1000;
inline constexpr int64_t kUserAllowList = 1001;
inline constexpr std::string_view kUserBlockName = "My blocked domains";
inline constexpr std::string_view kUserAllowName = "My allowed domains";

// Longest rule line accepted, in bytes.
inline constexpr size_t kMaxRuleBytes = 512;

// "host": exactly one name; "suffix": a name and every name under it;
// "regex": every name the expression finds a match in.
using RuleKind = std::string;
inline constexpr std::string_view KindHost = "host";
inline constexpr std::string_view KindSuffix = "suffix";
inline constexpr std::string_view KindRegex = "regex";

// Every page-title rule is refused with this one error, so callers can tell
// the refusal apart with Is(err, ErrTitleRule).
inline constexpr ErrorKind ErrTitleRule{
    "a title rule cannot work in a DNS filter: the name is resolved before the browser has "
    "fetched anything, so there is no page title to match. Match on the hostname instead, or "
    "use a browser extension for titles"};

// One parsed user rule; a plain value.
struct Rule {
  RuleKind Kind;                       // "host", "suffix" or "regex"
  std::string Text;                    // the line as written, surrounding white space removed
  std::string Host;                    // normalised name for "host" and "suffix"; empty for "regex"
  std::shared_ptr<const re2::RE2> Re;  // "regex" only
  std::string Note;                    // a warning about a rule that may not do what is meant

  // Whether the rule covers name (already normalised), byte for byte.
  bool Matches(std::string_view name) const;
  // The one-line meaning shown by the interface.
  std::string Describe() const;
};

// A line that cannot be used: the line exactly as passed and the reason.
struct RuleProblem {
  std::string Text;
  Error Err;
  // "{:?}: <reason>" (the line quoted).
  std::string Message() const;
};

// Trims white space, removes one trailing dot, lower-cases.
std::string normalizeHost(std::string_view s);

// Parses one line. Errors carry messages for people; a title rule gives
// ErrTitleRule, an expression that does not compile wraps the compiler's
// message.
[[nodiscard]] Result<Rule> ParseRule(std::string_view line);

struct ParsedRules {
  std::vector<Rule> rules;
  std::vector<RuleProblem> problems;
};
// Parses each line in order; blank lines are skipped silently.
ParsedRules ParseRules(const std::vector<std::string>& lines);

// One side (block or allow) of the user tier.
struct UserSide {
  TextSet hosts;
  TextSet suffixes;
  std::vector<Rule> regexes;  // in the order of the input lines
  // For each expression, a text every match contains (empty when none is
  // known): a name without it skips the expression.
  std::vector<std::string> literals;
  std::vector<uint64_t> literalMasks;  // CharMask of each literal
  // A prefilter over the expressions; without it they are tried one by one
  // (the reference it is tested against: both find the same first match).
  std::shared_ptr<const RegexIndex> index;

  size_t Len() const { return hosts.size() + suffixes.size() + regexes.size(); }
};

// What the user tier says about a name.
struct UserMatch {
  std::string rule;  // adblock notation; empty for none
  int64_t list = 0;  // 1000, 1001 or 0
  std::string_view action = decision::ActionNone;
};

// The owner's block and allow rules, built once and read-only afterwards.
struct UserTier {
  UserSide block;
  UserSide allow;

  size_t Len() const { return block.Len() + allow.Len(); }
  // Allow side first (any allow beats any block), then block side; within a
  // side the exact name, the longest suffix, then the expressions in order.
  UserMatch match(std::string_view name) const;
  UserMatch match(const HostName& name) const;
  // The block side alone, as if no allow rule were there.
  UserMatch matchBlock(const HostName& name) const;
};

// Builds a side from lines; unusable lines are left out silently.
UserSide newUserSide(const std::vector<std::string>& lines);
UserTier newUserTier(const std::vector<std::string>& block, const std::vector<std::string>& allow);
// Size of a tier that may be absent.
inline size_t Len(const UserTier* t) { return t ? t->Len() : 0; }

}  // namespace brisel::filter
